// CControlServer carries lanvoyd's control channel (ControlProtocol.h) on a
// Unix stream socket, in the relay's own event loop: lanvoyd --status reads
// the relay's status through it, a follower its log as it grows, and a peer
// allowed to change it hands it a new server address.
//
// Where the socket lives (ControlSocketPath): the service's runtime
// directory ($RUNTIME_DIRECTORY, set by systemd; SERVICE_CONTROL_PATH for
// the packaged unit); for a lanvoyd started by hand, the directory of its
// instance marker (InstanceMarker.h), which belongs to its user alone.
// Either directory must be the relay's own: a directory, not a link, owned
// by the effective user, writable by nobody else; so nobody else can plant
// a link or a file there, and the one thing removed before binding is a
// stale socket of our own (one that is ours and refuses connections). A
// socket that answers means another relay serves there: nothing is touched.
// The socket is made with mode 0660, in the process's group: the packaged
// unit runs the service in the read group (Group=lanvoy) with its runtime
// directory 0750, so members reach the socket and nobody else does.
//
// Who may do what is told apart by the peer's credentials as the kernel
// recorded them at connect time (SO_PEERCRED for the user and primary
// group, SO_PEERGROUPS for the supplementary groups); nothing is read from
// /proc or the user database about the peer, so neither a pid reused nor an
// entry edited after the peer logged in changes the answer, and it is the
// same view of the peer that the socket file's mode gave connect():
//   root, and the relay's own user    change (status, follow, set-server)
//   members of the read group         read (status, follow)
//   anyone else                       denied: the greeting says so, and the
//                                     connection closes
// The read group is the system group "lanvoy" (CONTROL_READ_GROUP) where it
// exists. Changing the address is kept to root and the relay's user; a
// member of the group who may change it would be a second, wider right.
//
// Bounds, so that no client can hold up relaying: those of each client's
// CControlSession (ControlSession.h: request length, output queue, skipped
// lines, stalled and idle clients, checked once a second here), and:
//  - at most nMaxClients at once; one more hears "error busy" and is closed;
//  - every write is non-blocking; what the socket does not take waits in
//    the session's queue;
//  - the log's lines only join queues while the relay works: the writing
//    happens in the loop's own passes, never from inside a batch.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console/ControlLogTap.h"
#include "console/ControlProtocol.h"
#include "console/ControlSession.h"
#include "linux/ControlClient.h"
#include "loop/EventLoop.h"

inline constexpr char CONTROL_READ_GROUP[] = "lanvoy";

// The socket a lanvoyd serves at, by the rule above; empty where it has no
// directory of its own for one.
std::string ControlSocketPath();
// The id of the named group, where there is one.
std::optional<gid_t> LookUpGroup(const char* pszName);

struct CControlPeer {
    uid_t nUid = 0;
    gid_t nGid = 0;
    std::vector<gid_t> vGroups;  // supplementary
};

// The permission table above, for a peer of a relay run by nOwner.
EControlRole JudgeControlPeer(const CControlPeer& peer, uid_t nOwner,
                              std::optional<gid_t> readGroup);

class CControlServer {
public:
    using StatusFn = std::function<CControlStatus()>;
    // Puts the address into service as Apply does; false with the refusal's
    // text where it is refused.
    using SetServerFn = std::function<bool(const std::string& strAddress, std::string* pRefusal)>;

    // Nothing is owned; the loop and the tap must outlive the server.
    CControlServer(IEventLoop* pLoop, CControlLogTap* pTap, StatusFn fnStatus,
                   SetServerFn fnSetServer);
    ~CControlServer();
    CControlServer(const CControlServer&) = delete;
    CControlServer& operator=(const CControlServer&) = delete;

    void SetLimits(const CControlLimits& limits) { m_limits = limits; }
    void SetReadGroup(std::optional<gid_t> readGroup) { m_readGroup = readGroup; }

    // Makes the socket at strPath and listens; false with the reason.
    bool Start(const std::string& strPath, std::string* pError);
    // Closes every client and the socket, and removes it.
    void Stop();

    const std::string& Path() const { return m_strPath; }
    // Clients connected now.
    int ClientCount() const;
    uint64_t LinesSkipped() const { return m_nLinesSkipped; }
    uint64_t ClientsDropped() const { return m_nClientsDropped; }

private:
    struct CClient;

    void OnAcceptable();
    void OnReadable(CClient* pClient);
    void OnWritable(CClient* pClient);
    void OnLogLine(const std::string& strLine);
    void OnCheckTimer();
    // After the session took input or a line: a fault drops the client,
    // output waiting turns the write watch on.
    void AfterChange(CClient* pClient);
    void Flush(CClient* pClient);
    // Marks a client to go; it goes at the end of the pass (m_pReap).
    void Drop(CClient* pClient, bool bFault);
    void Reap();

    IEventLoop* m_pLoop;
    CControlLogTap* m_pTap;
    CControlAnswers m_answers;
    CControlLimits m_limits;
    std::optional<gid_t> m_readGroup;
    std::string m_strPath;
    int m_fdListen = -1;
    std::unique_ptr<IFdWatch> m_pListenWatch;
    std::vector<std::unique_ptr<CClient>> m_vClients;
    std::unique_ptr<ILoopTimer> m_pCheck;
    std::unique_ptr<ILoopTimer> m_pReap;
    uint64_t m_nLinesSkipped = 0;
    uint64_t m_nClientsDropped = 0;
};
