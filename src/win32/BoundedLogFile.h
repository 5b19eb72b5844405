// CBoundedLogFile is the service's log file: UTF-8 lines appended to one
// file that never grows much past a bound. A write that would take the file
// past the bound first moves it aside to the same name with ".1" appended
// (replacing the older one that was there) and starts a new file, so at most
// two files are kept: the current one and the one before it. A single write
// larger than the bound still goes whole into a fresh file, so a file holds
// at most the bound or one write, whichever is larger. A new file starts with
// the UTF-8 byte order mark, by which Windows' own text tools know the
// encoding.
//
// The file is opened for appending and shared for reading, writing and
// deletion, so that an operator (or a test) can read, copy or remove it
// while the service runs; a file removed or moved away under it is noticed at
// the next rotation at the latest. Paths are UTF-8 and opened with the wide
// calls. Failures are the system's error codes (GetLastError), 0 for success.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class CBoundedLogFile {
public:
    static constexpr uint64_t DEFAULT_MAX_BYTES = 1u << 20;
    static constexpr char UTF8_BOM[] = "\xEF\xBB\xBF";

    CBoundedLogFile() = default;
    ~CBoundedLogFile();
    CBoundedLogFile(const CBoundedLogFile&) = delete;
    CBoundedLogFile& operator=(const CBoundedLogFile&) = delete;

    // Opens (or creates) strPath for appending. REQUIRES: nMaxBytes > 0.
    uint32_t Open(const std::string& strPath, uint64_t nMaxBytes = DEFAULT_MAX_BYTES);
    bool IsOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    void Close();

    // Appends strData (whole lines, each ending in CR LF), rotating first
    // where it would not fit. Returns the error of the last step that failed.
    uint32_t Write(const std::string& strData);

    const std::string& Path() const { return m_strPath; }
    std::string OlderPath() const { return m_strPath + ".1"; }

private:
    uint32_t OpenFile();
    uint32_t Rotate();

    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    std::string m_strPath;
    uint64_t m_nMaxBytes = DEFAULT_MAX_BYTES;
    uint64_t m_nSize = 0;
};
