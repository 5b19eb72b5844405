// The control channel of a headless relay: how a local client (lanvoyd
// --status, a window that shows the service) reads the relay's status and
// log and asks it to take a new server address. This file is the protocol
// alone, in pure functions and one small framing class, so that each
// platform's server (a Unix socket, a named pipe) and each client speak it
// alike; no I/O, no clock.
//
// The protocol is text, one message a line: UTF-8, ended by a line feed (a
// carriage return before it is ignored). A line the server sends is at most
// CONTROL_LINE_LIMIT bytes, line feed included: longer texts are cut at a
// character boundary. A line a client sends is at most CONTROL_REQUEST_LIMIT
// bytes; a longer one ends the connection ("error too-long").
//
// The server speaks first, once: "lanvoy-control 1 ROLE", the protocol's
// version and what this client may do: "read" (status and follow),
// "change" (also set-server) or "denied" (the connection then closes). A
// newer version may add requests and reply keys; a client ignores keys it
// does not know.
//
// Requests, one a line:
//   status [N]           the status, with the log's last N lines (0 to
//                        CONTROL_LOG_LINES_MAX; CONTROL_LOG_LINES_DEFAULT
//                        without N)
//   follow               from now on, each new log line ("live TEXT")
//   set-server ADDRESS   put ADDRESS into service and store it, judged as
//                        the window's Apply judges it (a dotted quad)
// Every request is answered by zero or more "KEY VALUE" lines and one last
// line, "ok" or "error REASON[ TEXT]" (REASON one of the CONTROL_ERROR_*
// words; TEXT, where there is one, the relay's own text for the user). The
// keys of a status reply are the CONTROL_KEY_* below, "count" once per
// sample of the metrics page (its name, labels and value as the page has
// them) and "log" once per log line, oldest first. A set-server reply
// carries the log lines that the change wrote, as "log" lines. Lines that a
// follower could not take in time are left out and, once it takes lines
// again, counted in one "skipped N" line before the next "live" one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr int CONTROL_PROTOCOL_VERSION = 1;
inline constexpr char CONTROL_GREETING_WORD[] = "lanvoy-control";
inline constexpr size_t CONTROL_LINE_LIMIT = 4096;
inline constexpr size_t CONTROL_REQUEST_LIMIT = 512;
inline constexpr int CONTROL_LOG_LINES_DEFAULT = 20;
inline constexpr int CONTROL_LOG_LINES_MAX = 200;

// What the peer may do, as the greeting says.
enum class EControlRole { DENIED, READ, CHANGE };

enum class EControlRequest { INVALID, STATUS, FOLLOW, SET_SERVER };

// The reasons of an "error" line.
inline constexpr char CONTROL_ERROR_UNKNOWN[] = "unknown-request";
inline constexpr char CONTROL_ERROR_ARGUMENT[] = "bad-argument";
inline constexpr char CONTROL_ERROR_TOO_LONG[] = "too-long";
inline constexpr char CONTROL_ERROR_DENIED[] = "denied";
inline constexpr char CONTROL_ERROR_BUSY[] = "busy";
inline constexpr char CONTROL_ERROR_INVALID_ADDRESS[] = "invalid-address";

// The keys of a status reply besides "count" and "log".
inline constexpr char CONTROL_KEY_SERVER_TEXT[] = "server-text";  // the address text in service
inline constexpr char CONTROL_KEY_SERVER_ADDRESS[] = "server-address";  // what it stands for
inline constexpr char CONTROL_KEY_SETTINGS[] = "settings";              // the settings file
inline constexpr char CONTROL_KEY_UPTIME[] = "uptime";                  // seconds since start
inline constexpr char CONTROL_KEY_STATUS_TEXT[] = "status-text";        // the status line
inline constexpr char CONTROL_KEY_COUNT[] = "count";
inline constexpr char CONTROL_KEY_LOG[] = "log";
inline constexpr char CONTROL_KEY_LIVE[] = "live";
inline constexpr char CONTROL_KEY_SKIPPED[] = "skipped";

struct CControlRequest {
    EControlRequest eKind = EControlRequest::INVALID;
    int nLines = CONTROL_LOG_LINES_DEFAULT;  // status
    std::string strAddress;                  // set-server, as sent
    // For INVALID: the reason of the error reply (CONTROL_ERROR_*).
    const char* pszError = CONTROL_ERROR_UNKNOWN;
};

// One request line, without its line feed (a trailing carriage return is
// allowed). Words are separated by single spaces; anything else, a word
// more or less than the request takes, a count that is no decimal within
// range, bytes that are no UTF-8, or a control character, is INVALID.
CControlRequest ParseControlRequest(std::string_view strLine);

// The request lines a client sends, line feed included.
std::string ComposeStatusRequest(int nLines);
std::string ComposeFollowRequest();
std::string ComposeSetServerRequest(const std::string& strAddress);

// A text made fit for one line: bytes that are no UTF-8 become U+FFFD,
// control characters (tab included) become spaces, and the text is cut at
// a character boundary so that it holds at most nMax bytes.
std::string LineSafeText(std::string_view strText, size_t nMax);

// "KEY VALUE\n" (or "KEY\n" for an empty value), the value made line-safe
// so that the whole line fits in CONTROL_LINE_LIMIT.
std::string ComposeControlLine(std::string_view strKey, std::string_view strValue);
std::string ComposeGreeting(EControlRole eRole);
std::string ComposeOk();
// pszText may be null or empty for none.
std::string ComposeError(const char* pszReason, const char* pszText = nullptr);

// A line of the server, split: key (the first word) and value (the rest
// after one space, empty where there is none). False for an empty line.
bool SplitControlLine(std::string_view strLine, std::string* pKey, std::string* pValue);

// The greeting; false where it is not one of this protocol. *pnVersion is
// the server's version (a client of version 1 can speak to any version
// from 1 on), *pRole what it grants.
bool ParseGreeting(std::string_view strLine, int* pnVersion, EControlRole* pRole);

// A status reply's contents, composed by the server and read back by the
// client.
struct CControlStatus {
    std::string strServerText;
    std::string strServerAddress;
    std::string strSettings;
    uint64_t nUptimeSeconds = 0;
    std::string strStatusText;
    std::vector<std::string> vCounts;  // "name{labels} value", as on the metrics page
    std::vector<std::string> vLog;     // oldest first
};

// The sample lines of a metrics page (its comment lines left out).
std::vector<std::string> MetricsSampleLines(std::string_view strPage);

// The whole reply, "ok" line included.
std::string ComposeStatusReply(const CControlStatus& status);

// Takes a reply's lines one at a time (without line feeds) into a status.
// Returns false while more is to come; true at the last line, with *pbOk
// telling "ok" from "error", *pError the error line's value.
class CControlReplyReader {
public:
    bool Take(std::string_view strLine);
    bool IsOk() const { return m_bOk; }
    const std::string& Error() const { return m_strError; }
    const CControlStatus& Status() const { return m_status; }
    // The "log" lines of a set-server reply (also in Status().vLog).
    const std::vector<std::string>& LogLines() const { return m_status.vLog; }

private:
    bool m_bOk = false;
    std::string m_strError;
    CControlStatus m_status;
};

// Splits the bytes a peer sends into lines. Feed takes what a read gave;
// Next hands out one complete line at a time (without its line feed and
// carriage return). Once a line grows past nLimit bytes without its end,
// the reader is over-long for good and hands out nothing more: the peer
// broke the protocol, and the connection ends.
class CControlLineReader {
public:
    explicit CControlLineReader(size_t nLimit) : m_nLimit(nLimit) {}
    void Feed(const char* pData, size_t nLen);
    bool Next(std::string* pLine);
    bool IsOverLong() const { return m_bOverLong; }
    // Bytes held that are not yet a complete line.
    size_t Pending() const { return m_strBuffer.size() - m_nStart; }

private:
    size_t m_nLimit;
    std::string m_strBuffer;
    size_t m_nStart = 0;
    bool m_bOverLong = false;
};
