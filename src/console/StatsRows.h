// The counters of a CRelayStats snapshot as the user reads them: one row per
// counter, a label and its value as text, in a fixed order. Both statistics
// dialogs (the Qt window's and Lanvoy.exe's) show exactly these rows, and
// lanvoyd's SIGUSR1 line names its reasons with the same labels, so that a
// reason is worded in one place.
//
// Rows: the two status counts, then every drop reason of each endpoint, the
// unsent requests and answers by reason, the kernel's drops and the receive
// buffer of each endpoint, the answer copies per interface (one row each,
// none before the first), the log lines dropped, the name lookups, and the
// times of the last relayed request and answer (local time, "-" before the
// first). Values are decimal; no row is left out for being zero.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/Clock.h"
#include "console/ControlProtocol.h"
#include "relay/RelayStats.h"

// The menu entry and the dialog's title.
inline constexpr char TEXT_STATS_MENU[] = "统计信息(&S)...";
inline constexpr char TEXT_STATS_TITLE[] = "统计信息";
inline constexpr char TEXT_STATS_CLOSE[] = "关闭";

// The labels of the rows.
inline constexpr char TEXT_STATS_REQUESTS[] = "客户包 (已中转请求)";
inline constexpr char TEXT_STATS_ANSWERS[] = "服务包 (已中转应答)";
inline constexpr char TEXT_STATS_DROPPED[] = "丢弃 (%s, %s)";
inline constexpr char TEXT_STATS_REQUESTS_UNSENT[] = "未发出请求 (%s)";
inline constexpr char TEXT_STATS_ANSWERS_UNSENT[] = "未发出应答 (%s)";
inline constexpr char TEXT_STATS_KERNEL_DROPS[] = "内核丢弃 (%s)";
inline constexpr char TEXT_STATS_RECEIVE_BUFFER[] = "接收缓冲区字节 (%s)";
inline constexpr char TEXT_STATS_ANSWER_COPIES[] = "应答副本 (%s)";
inline constexpr char TEXT_STATS_LOG_LINES_DROPPED[] = "丢弃的日志行";
inline constexpr char TEXT_STATS_LOOKUPS_RESOLVED[] = "名称解析成功";
inline constexpr char TEXT_STATS_LOOKUPS_FAILED[] = "名称解析失败";
inline constexpr char TEXT_STATS_LAST_REQUEST[] = "最近中转请求";
inline constexpr char TEXT_STATS_LAST_ANSWER[] = "最近中转应答";
inline constexpr char TEXT_STATS_SERVICE_SERVER[] = "SiteServer 地址";
inline constexpr char TEXT_STATS_SERVICE_SETTINGS[] = "设置文件";
inline constexpr char TEXT_STATS_SERVICE_UPTIME[] = "已运行 (秒)";
inline constexpr char TEXT_STATS_NEVER[] = "-";
inline constexpr char TEXT_STATS_TIME[] = "%04d-%02d-%02d %02d:%02d:%02d";

// Endpoint and reason words, indexed by the enums of RelayStats.h.
inline constexpr const char* TEXT_STATS_ENDPOINTS[RELAY_EP_COUNT] = {"客户端侧", "服务端侧"};
inline constexpr const char* TEXT_STATS_DROP_REASONS[RELAY_DROP_COUNT] = {
    "端口不符",     "数据包过长",   "空数据包",       "本机发出",
    "未设置服务端", "非服务端发出", "来自服务端网段", "中转环路"};
inline constexpr const char* TEXT_STATS_UNSENT_REASONS[RELAY_UNSENT_COUNT] = {
    "地址无法解析", "等待解析超时", "发送出错"};

// lanvoyd's SIGUSR1 line after the counts: the non-zero drops and unsent,
// "label value" each, joined by ", ".
inline constexpr char TEXT_STATS_NOT_RELAYED_LINE[] = "未中转: %s";

struct CStatsRow {
    std::string strLabel;
    std::string strValue;
};

// pClock converts the stamps to local time; not owned.
std::vector<CStatsRow> ComposeStatsRows(const CRelayStats& stats, IClock* pClock);

// The rows of a headless relay's status as its control channel gives it
// (ControlProtocol.h), for a window that shows that relay: the two status
// counts under their own labels, then every other count by its name and
// labels as the metrics page has them, in the page's order, then the
// address in service, the settings file and the time since start.
std::vector<CStatsRow> ComposeServiceStatsRows(const CControlStatus& status);

// The SIGUSR1 line, or an empty text when nothing was dropped or unsent.
std::string ComposeNotRelayedLine(const CRelayStats& stats);
