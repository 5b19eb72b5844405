#include "console/MetricsText.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

#include "relay/LabelText.h"

namespace {

class CPage {
public:
    void Family(const char* pszName, const char* pszType, const char* pszHelp) {
        m_strText.append("# HELP ").append(pszName).push_back(' ');
        m_strText.append(pszHelp).push_back('\n');
        m_strText.append("# TYPE ").append(pszName).push_back(' ');
        m_strText.append(pszType).push_back('\n');
    }

    // A sample; strLabels is the text between the braces, empty for none.
    void Sample(const char* pszName, const std::string& strLabels, uint64_t nValue) {
        // The largest 64-bit count has 20 digits, so 24 bytes hold it with the ending zero.
        char aValue[24];
        std::snprintf(aValue, sizeof aValue, "%" PRIu64, nValue);
        Line(pszName, strLabels, aValue);
    }

    void Line(const char* pszName, const std::string& strLabels, const char* pszValue) {
        m_strText.append(pszName);
        if (!strLabels.empty()) {
            m_strText.append("{").append(strLabels).append("}");
        }
        m_strText.append(" ").append(pszValue).push_back('\n');
    }

    std::string Take() { return std::move(m_strText); }

private:
    std::string m_strText;
};

std::string Label(const char* pszName, const std::string& strValue) {
    return std::string(pszName) + "=\"" + EscapeLabelValue(strValue) + "\"";
}

// Unix seconds from milliseconds, with three decimals; 0 stays "0".
std::string Seconds(int64_t nMs) {
    // Negative times count as none too, so quotient and remainder below are never negative.
    if (nMs <= 0) {
        return "0";
    }
    char aText[32];
    // The remainder is padded to three digits: 1766252164005 gives 1766252164.005, where an
    // unpadded 5 would read as half a second.
    std::snprintf(aText, sizeof aText, "%" PRId64 ".%03d", nMs / 1000,
                  static_cast<int>(nMs % 1000));
    return aText;
}

}  // namespace

std::string EscapeLabelValue(const std::string& strValue) {
    std::string strOut;
    strOut.reserve(strValue.size());
    const auto* p = reinterpret_cast<const unsigned char*>(strValue.data());
    size_t i = 0;
    while (i < strValue.size()) {
        const size_t nLen = Utf8SequenceLength(p + i, strValue.size() - i);
        if (nLen == 0) {
            // Only one byte is consumed, so decoding starts again at the next: E6 9C at the end of
            // the text gives two replacement characters, and FF followed by a quote gives one and
            // then an escaped quote.
            strOut.append("\xEF\xBF\xBD");
            ++i;
            continue;
        }
        if (nLen == 1) {
            switch (p[i]) {
                case '\\':
                    strOut.append("\\\\");
                    break;
                case '"':
                    strOut.append("\\\"");
                    break;
                case '\n':
                    strOut.append("\\n");
                    break;
                default:
                    strOut.push_back(static_cast<char>(p[i]));
                    break;
            }
        } else {
            // The bytes of a longer sequence are all 0x80 or above, so none of them can need
            // escaping.
            strOut.append(strValue, i, nLen);
        }
        i += nLen;
    }
    return strOut;
}

std::string RenderMetricsText(const CRelayStats& stats, const char* pszVersion) {
    CPage page;
    page.Family("lanvoy_requests_relayed_total", "counter",
                "Requests relayed from the clients to the server.");
    page.Sample("lanvoy_requests_relayed_total", "", stats.nRequestsRelayed);
    page.Family("lanvoy_answers_relayed_total", "counter",
                "Answers relayed from the server to the clients.");
    page.Sample("lanvoy_answers_relayed_total", "", stats.nAnswersRelayed);

    page.Family("lanvoy_datagrams_dropped_total", "counter",
                "Datagrams read but not relayed, by endpoint and reason.");
    // RELAY_EP_NAMES and RELAY_DROP_NAMES are read with the same indices as the counts, so their
    // order must match.
    for (int e = 0; e < RELAY_EP_COUNT; ++e) {
        for (int r = 0; r < RELAY_DROP_COUNT; ++r) {
            page.Sample(
                "lanvoy_datagrams_dropped_total",
                Label("endpoint", RELAY_EP_NAMES[e]) + "," + Label("reason", RELAY_DROP_NAMES[r]),
                stats.aDropped[e][r]);
        }
    }

    page.Family("lanvoy_requests_unsent_total", "counter",
                "Requests counted as relayed that did not leave, by reason.");
    for (int r = 0; r < RELAY_UNSENT_COUNT; ++r) {
        page.Sample("lanvoy_requests_unsent_total", Label("reason", RELAY_UNSENT_NAMES[r]),
                    stats.aRequestsUnsent[r]);
    }
    page.Family("lanvoy_answers_unsent_total", "counter",
                "Answers counted as relayed that did not leave, by reason.");
    // Answers have a single unsent count, put under the same reason word as the requests' send
    // errors.
    page.Sample("lanvoy_answers_unsent_total",
                Label("reason", RELAY_UNSENT_NAMES[RELAY_UNSENT_SEND_ERROR]),
                stats.nAnswersUnsentSendError);

    page.Family("lanvoy_answer_copies_total", "counter",
                "Answer copies sent, by the client interface they left by.");
    for (const auto& [strInterface, nCount] : stats.vAnswerCopies) {
        page.Sample("lanvoy_answer_copies_total", Label("interface", strInterface), nCount);
    }

    page.Family("lanvoy_kernel_drops_total", "counter",
                "Datagrams the kernel dropped before the relay read them, by endpoint.");
    for (int e = 0; e < RELAY_EP_COUNT; ++e) {
        page.Sample("lanvoy_kernel_drops_total", Label("endpoint", RELAY_EP_NAMES[e]),
                    stats.aKernelDrops[e]);
    }
    page.Family("lanvoy_log_lines_dropped_total", "counter",
                "Log lines left out because the log output did not take them.");
    page.Sample("lanvoy_log_lines_dropped_total", "", stats.nLogLinesDropped);
    page.Family("lanvoy_name_lookups_total", "counter",
                "Lookups of the server's host name, by result.");
    page.Sample("lanvoy_name_lookups_total", Label("result", "resolved"), stats.nLookupsResolved);
    page.Sample("lanvoy_name_lookups_total", Label("result", "failed"), stats.nLookupsFailed);

    page.Family("lanvoy_last_request_relayed_timestamp_seconds", "gauge",
                "Unix time of the last relayed request, 0 before the first.");
    // Line, not Sample: the value may have decimals and is already text.
    page.Line("lanvoy_last_request_relayed_timestamp_seconds", "",
              Seconds(stats.nLastRequestRelayedMs).c_str());
    page.Family("lanvoy_last_answer_relayed_timestamp_seconds", "gauge",
                "Unix time of the last relayed answer, 0 before the first.");
    page.Line("lanvoy_last_answer_relayed_timestamp_seconds", "",
              Seconds(stats.nLastAnswerRelayedMs).c_str());
    page.Family("lanvoy_receive_buffer_bytes", "gauge",
                "The receive buffer size the kernel granted, by endpoint.");
    for (int e = 0; e < RELAY_EP_COUNT; ++e) {
        page.Sample("lanvoy_receive_buffer_bytes", Label("endpoint", RELAY_EP_NAMES[e]),
                    stats.aReceiveBufferBytes[e]);
    }

    page.Family("lanvoy_server_info", "gauge",
                "The server address text in service and the address it stands for.");
    // The value is 1 whatever the snapshot holds; the information is in the labels, which may both
    // be empty.
    page.Sample("lanvoy_server_info",
                Label("text", stats.strServerText) + "," + Label("address", stats.strServerAddress),
                1);
    page.Family("lanvoy_build_info", "gauge", "The version of the running relay.");
    page.Sample("lanvoy_build_info", Label("version", pszVersion), 1);
    return page.Take();
}
