#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <optional>
#include <type_traits>
#include <utility>

namespace kit {

inline bool IsUiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Runs `call` on the UI thread and waits for it, returning its result. Worker threads reach widgets
// and modal dialogs only through this, so every window stays owned by the UI thread. Called on the
// UI thread it simply runs the call. While a worker waits here the UI thread must keep serving
// events; code on the UI thread that waits for a worker does so through WaitServingEvents.
template <typename Call>
auto RunOnUiThread(Call&& call) -> std::invoke_result_t<Call&>
{
    using Result = std::invoke_result_t<Call&>;
    if (IsUiThread())
        return call();
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&call] { call(); },
                                  Qt::BlockingQueuedConnection);
    } else {
        std::optional<Result> result;
        QMetaObject::invokeMethod(QCoreApplication::instance(), [&call, &result] { result.emplace(call()); },
                                  Qt::BlockingQueuedConnection);
        return std::move(*result);
    }
}

}  // namespace kit
