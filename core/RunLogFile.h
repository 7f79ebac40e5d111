#pragma once

#include <QString>

#include <mutex>

// The run log's file: UTF-16LE text written unbuffered, one whole string per write, so the UI
// thread and a worker may write at once without tearing an entry. While open it holds an exclusive
// advisory lock, so no other instance or cooperating program writes into it. Writes while the file
// is not open are skipped.
class CRunLogFile {
public:
    CRunLogFile() = default;
    ~CRunLogFile();
    CRunLogFile(const CRunLogFile&) = delete;
    CRunLogFile& operator=(const CRunLogFile&) = delete;

    // Creates the file, or empties an existing one that nobody else holds; false on failure, and
    // when the file or the folder that holds it is a link.
    bool Open(const QString& path);
    bool IsOpen() const;
    void Close();

    // Writes the text's UTF-16 code units, without terminator.
    void Write(const QString& text);
    // Writes the raw bytes (the byte-order mark).
    void WriteBytes(const char* bytes, std::size_t count);
    // Writes "\r\n".
    void WriteLineEnd();

private:
    mutable std::mutex m_mutex;
    int m_fd = -1;
};
