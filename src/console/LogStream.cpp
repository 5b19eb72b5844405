#include "console/LogStream.h"

CLogStream::CLogStream(FormatFn fnFormat, WriteFn fnWrite)
    : m_fnFormat(std::move(fnFormat)), m_fnWrite(std::move(fnWrite)) {}

bool CLogStream::ClearLines() {
    m_nCount = 0;
    return false;
}

void CLogStream::ShowLine(const std::string& strLine) {
    ++m_nCount;
    m_fnFormat(strLine, &m_strOut);
    Write();
}

void CLogStream::ShowHeldLines(const std::vector<std::string>& vLines, size_t nLines, int) {
    for (size_t i = 0; i < nLines; ++i) {
        m_fnFormat(vLines[i], &m_strOut);
    }
    m_nCount += static_cast<int>(nLines);
    Write();
}

void CLogStream::Write() {
    if (!m_strOut.empty()) {
        m_fnWrite(m_strOut);
        m_strOut.clear();
    }
}
