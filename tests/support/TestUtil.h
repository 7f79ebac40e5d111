#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

// Serves events until `condition` holds or the time runs out; answers the condition.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 60000);

// Serves events until every worker the program started has taken its very last step. A run lowers
// the busy flag before it ends (its engine and its thread still end after it), so a test that goes
// on once the flag drops can meet the run it waited for.
bool WaitForWorkers(int timeoutMs = 60000);

// The run log as text (its byte-order mark and header dropped) split at "\r\n".
QStringList LogLines();
// The run log's raw bytes.
QByteArray LogBytes();

// A folder private to this test process, created empty on first use.
QString TestFolder(const QString& name);

// As an output folder that moves while a copy is written, and whose copy then cannot be removed:
// moves `folder` to `movedTo`, takes the copy `name` aside within it (to "aside-" and its name) and
// puts a folder that is not empty at its name, which no one, root included, removes as a file.
// Raw bytes, so a test can move it under a name that is not UTF-8. False when a step failed.
bool MoveFolderBlockingItsCopysRemoval(const QByteArray& folder, const QByteArray& movedTo, const QByteArray& name);

// The temporary working folder's place while the test process's runtime folder is private.
QString RuntimeTempFolder();
// The home that stands in for the user database's in test processes, and its cache folder.
QString AccountHome();
QString AccountCacheFolder();

// Another local user is simulated by giving a file or folder to another user id, which only root
// can do; tests that need it skip with this reason otherwise.
inline constexpr char kNeedsAnotherUser[] = "giving a file to another user needs root";
bool CanGiveToAnotherUser();
bool GiveToAnotherUser(const QString& path);

// Whether the process is dumpable, as /proc tells it: the entries of one that is not are root's. A
// process running as root in root's group has root's entries either way (nothing is known then):
// start it while a StartedInAnotherGroup lives.
std::optional<bool> IsDumpable(qint64 pid);

// While it lives, processes this one starts run in another group than root's when this one runs as
// root, so /proc can tell whether they are dumpable.
class StartedInAnotherGroup {
public:
    StartedInAnotherGroup();
    ~StartedInAnotherGroup();
    StartedInAnotherGroup(const StartedInAnotherGroup&) = delete;
    StartedInAnotherGroup& operator=(const StartedInAnotherGroup&) = delete;

private:
    bool m_changed = false;
};

// The child widget of that object name; fails the test when there is none.
template <typename Widget>
Widget* Child(QWidget& parent, const char* name);

#include "TestUtil.inl"
