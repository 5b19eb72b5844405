// The relay's own user-visible texts, byte for byte. Every log line and
// status text that the relay and its endpoints write is one of these.
#pragma once

inline constexpr char TEXT_LOG_REQUEST[] = "Client [%s] -> -> -> Server [%s]";
inline constexpr char TEXT_LOG_ANSWER[] = "Client [%s] <- <- <- Server [%s]";
// The two counts, 64 bits each: for every count below 2^31 the text is the
// one "客户包: %d , 服务包: %d" gives.
inline constexpr char TEXT_STATUS[] = "客户包: %llu , 服务包: %llu";
inline constexpr char TEXT_STATUS_INITIAL[] = "客户包: 0 , 服务包: 0";

inline constexpr char TEXT_SOCKET_INIT_FAILED[] = "初始化 Socket 出错!";
inline constexpr char TEXT_SOCKET_CREATE_FAILED[] = "构建 Socket %d 出错, 可能端口已被占用!";
inline constexpr char TEXT_BROADCAST_FAILED[] = "设置 BROADCAST %d 属性出错!";
inline constexpr char TEXT_READY_NO_SERVER[] =
    "已就绪...,SiteServer地址未设置,客户端数据包将不能中转到服务端!";
inline constexpr char TEXT_READY_CLIENT[] = "已就绪...,等待客户端中转请求!";
inline constexpr char TEXT_READY_SERVER[] = "已就绪...,等待服务端中转请求!";

// Our own: a receive buffer smaller than the endpoints asked for, with the
// size granted, the size asked and the setting that caps it.
inline constexpr char TEXT_RECEIVE_BUFFER_SMALL[] =
    "接收缓冲区只有 %d 字节 (要求 %d 字节), 突发的数据包可能丢失, 请调高 net.core.rmem_max!";
// A host-name server address that cannot be resolved, with no address found
// earlier, or with the earlier one kept in service; and one that resolves
// again. Each is logged once per change, never per datagram.
inline constexpr char TEXT_NAME_UNRESOLVED[] =
    "SiteServer 地址 %s 无法解析, 客户端数据包将不能中转到服务端!";
inline constexpr char TEXT_NAME_UNRESOLVED_STALE[] =
    "SiteServer 地址 %s 无法解析, 继续使用原地址 %s!";
inline constexpr char TEXT_NAME_RESOLVED_AGAIN[] = "SiteServer 地址 %s 已重新解析为 %s!";
// Our own: a request has been relayed and the server has sent no answer for
// SERVER_SILENT_MS; once per silence. Then the first answer after it.
inline constexpr char TEXT_SERVER_SILENT[] = "SiteServer %s 已 60 秒无应答, 请检查服务端和网络!";
inline constexpr char TEXT_SERVER_ANSWERS_AGAIN[] = "SiteServer %s 恢复应答!";
// Our own: the address in service is one of the relay host's own, so every
// relayed request comes back to the relay and is dropped as its own. Once
// each time such an address goes into service.
inline constexpr char TEXT_SERVER_IS_OWN_ADDRESS[] =
    "SiteServer 地址 %s 是本机自己的地址, 中转的请求会回到本机并被丢弃, 请设置服务端的地址!";
