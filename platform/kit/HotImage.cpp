/*
 * Swaps a button's icon for its hot image while the pointer is over it, through an event filter
 * owned by the button; SetHotImage replaces any earlier filter, so only one is ever active per
 * button.
 */
#include "HotImage.h"

#include <QAbstractButton>
#include <QEvent>

namespace kit {

namespace {

class HotImageSwitch final : public QObject {
public:
    // Object name used by SetHotImage to find and delete an earlier switch on the same button.
    static constexpr char kName[] = "kitHotImageSwitch";

    HotImageSwitch(QAbstractButton& button, QIcon image, QIcon hotImage)
        : QObject(&button), m_button(button), m_image(std::move(image)), m_hotImage(std::move(hotImage))
    {
        setObjectName(kName);
        m_button.setIcon(m_image);
        m_button.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_button) {
            switch (event->type()) {
            case QEvent::Enter: m_button.setIcon(m_hotImage); break;
            case QEvent::Leave:
            // Restoring on Hide keeps a button that vanishes under the pointer from coming back
            // still hot.
            case QEvent::Hide: m_button.setIcon(m_image); break;
            default: break;
            }
        }
        // Always false: the button still receives every event it watches.
        return false;
    }

private:
    QAbstractButton& m_button;
    QIcon m_image;
    QIcon m_hotImage;
};

}  // namespace

void SetHotImage(QAbstractButton& button, const QIcon& image, const QIcon& hotImage)
{
    for (QObject* earlier :
         button.findChildren<QObject*>(QString::fromLatin1(HotImageSwitch::kName), Qt::FindDirectChildrenOnly))
        delete earlier;
    new HotImageSwitch(button, image, hotImage);
}

}  // namespace kit
