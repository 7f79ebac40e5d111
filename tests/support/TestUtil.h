#pragma once

#include <QString>
#include <QStringList>

#include <functional>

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

// The child widget of that object name; fails the test when there is none.
template <typename Widget>
Widget* Child(QWidget& parent, const char* name);

#include "TestUtil.inl"
