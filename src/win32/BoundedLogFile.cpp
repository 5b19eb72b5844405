/*
 * Appends to a log file and keeps its length in m_nSize, so that Write can test the bound without
 * asking the system. Open and Rotate both end in OpenFile, which sets the handle and the size
 * anew. A failed open leaves the handle invalid but the path kept, so the next Write that has data
 * tries again. Nothing here locks, so calls on one object must not overlap.
 */
#include "win32/BoundedLogFile.h"

#include "win32/WinText.h"

CBoundedLogFile::~CBoundedLogFile() {
    Close();
}

uint32_t CBoundedLogFile::Open(const std::string& strPath, uint64_t nMaxBytes) {
    Close();
    m_strPath = strPath;
    m_nMaxBytes = nMaxBytes;
    return OpenFile();
}

void CBoundedLogFile::Close() {
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
}

uint32_t CBoundedLogFile::OpenFile() {
    // Append access without general write access makes each write land at the end of the file;
    // OPEN_ALWAYS keeps existing content.
    m_hFile = CreateFileW(Widen(m_strPath).c_str(), FILE_APPEND_DATA,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_hFile, &size)) {
        const uint32_t nError = GetLastError();
        Close();
        return nError;
    }
    m_nSize = static_cast<uint64_t>(size.QuadPart);
    // Empty means new or just truncated. The mark is 3 bytes, sizeof less the terminating null;
    // failing to write it does not fail the open.
    if (m_nSize == 0) {
        DWORD nWritten = 0;
        if (WriteFile(m_hFile, UTF8_BOM, sizeof UTF8_BOM - 1, &nWritten, nullptr)) {
            m_nSize = nWritten;
        }
    }
    return 0;
}

uint32_t CBoundedLogFile::Rotate() {
    // OpenFile overwrites m_hFile, so the old handle would leak if it were still open.
    Close();
    uint32_t nError = 0;
    // The older file goes first: MoveFileExW replaces it in one step, but
    // keep going where it cannot (a reader holds it without sharing
    // deletion): a new file is better than a log that stops.
    if (!MoveFileExW(Widen(m_strPath).c_str(), Widen(OlderPath()).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
        nError = GetLastError();
        if (nError == ERROR_FILE_NOT_FOUND) {
            nError = 0;  // removed under us: a new one starts
        } else {
            // The current file cannot be moved: start it afresh in place.
            const HANDLE h =
                CreateFileW(Widen(m_strPath).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            // The handle served only to truncate; OpenFile below then finds size 0 and writes the
            // mark again.
            if (h != INVALID_HANDLE_VALUE) {
                CloseHandle(h);
            }
        }
    }
    if (const uint32_t nOpen = OpenFile()) {
        return nOpen;
    }
    return nError;
}

uint32_t CBoundedLogFile::Write(const std::string& strData) {
    if (strData.empty()) {
        return 0;
    }
    uint32_t nError = 0;
    const uint64_t nBom = sizeof UTF8_BOM - 1;
    // With the default bound of 1048576, a file of 1048000 bytes still takes 576 more, but 577
    // rotate it. A file holding no more than the mark is not rotated, so an oversized write does
    // not push an empty file to the older name.
    if (m_hFile == INVALID_HANDLE_VALUE ||
        (m_nSize > nBom && m_nSize + strData.size() > m_nMaxBytes)) {
        nError = m_hFile == INVALID_HANDLE_VALUE ? OpenFile() : Rotate();
        // The handle decides, not nError: Rotate can report a failed move and still leave a file
        // open. The data is then written and that error returned at the end.
        if (m_hFile == INVALID_HANDLE_VALUE) {
            return nError;
        }
    }
    DWORD nWritten = 0;
    if (!WriteFile(m_hFile, strData.data(), static_cast<DWORD>(strData.size()), &nWritten,
                   nullptr)) {
        return GetLastError();
    }
    m_nSize += nWritten;
    return nError;
}
