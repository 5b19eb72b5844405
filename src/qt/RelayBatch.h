// CRelayBatch groups what one wake-up of the relay's endpoints does, so that
// its system calls can be shared. While a batch is open, the endpoints that
// belong to it queue their sends; when the outermost batch closes, the close
// step runs first (the owner writes out what it held back, such as log
// lines, so that each line still comes out before its datagram leaves), and
// then each endpoint's queue leaves in order. Outside a batch, sends leave at
// once.
//
// Everything runs on the thread of the endpoints; nothing here locks.
#pragma once

#include <functional>
#include <vector>

class CRelaySocket;

class CRelayBatch {
public:
    CRelayBatch() = default;
    ~CRelayBatch();  // endpoints that outlive the batch send at once from then on
    CRelayBatch(const CRelayBatch&) = delete;
    CRelayBatch& operator=(const CRelayBatch&) = delete;

    void SetCloseStep(std::function<void()> fnStep) { m_fnCloseStep = std::move(fnStep); }

    void Open() { ++m_nDepth; }
    void Close();
    bool IsOpen() const { return m_nDepth > 0; }

    // Endpoints join when they are given the batch and leave when they go.
    void Join(CRelaySocket* pSocket);
    void Leave(CRelaySocket* pSocket);

private:
    int m_nDepth = 0;
    std::function<void()> m_fnCloseStep;
    std::vector<CRelaySocket*> m_apMembers;
};
