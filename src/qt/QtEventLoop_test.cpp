// The window's way of running the Linux endpoint: CRelaySocket on Qt's
// event loop through CQtEventLoop. The endpoint's own behaviour is tested on
// lanvoyd's loop (linux/RelaySocket_test.cpp); here, that Qt's notifiers
// hand it its datagrams as that loop does.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>

#include <string>
#include <vector>

#include "linux/RelaySocket.h"
#include "qt/QtEventLoop.h"

namespace {

// Reads one datagram each time it is handed one, and keeps what it read.
class CRecordingOwner : public IDatagramOwner {
public:
    void OnSocketReceive(IRelayEndpoint* pEndpoint) override {
        uint8_t aBuf[RECV_BUFFER_SIZE];
        uint32_t nAddr = 0;
        uint16_t nPort = 0;
        const int n = pEndpoint->ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort);
        m_aGot.push_back(
            n < 0 ? std::string("<error>")
                  : std::string(reinterpret_cast<const char*>(aBuf), static_cast<size_t>(n)));
    }
    void OnSendFailed(IRelayEndpoint*) override {}
    std::vector<std::string> m_aGot;
};

// More than a read batch, queued before Qt's loop runs: the notifier must
// fire again while datagrams wait, and each reaches the owner once, in
// order.
TEST(QtEventLoopTest, AnEndpointOnItHandsOutEveryDatagramOnceInOrder) {
    CQtEventLoop loop;
    CRecordingOwner owner;
    CRelaySocket sock{&loop};
    sock.SetOwner(&owner);
    ASSERT_TRUE(sock.Create(0));
    QUdpSocket sender;
    std::vector<std::string> aSent;
    for (int i = 0; i < 3 * CRelaySocket::BATCH + 1; ++i) {
        const std::string strData = std::to_string(i) + std::string(1 + i % 50, 'q');
        ASSERT_EQ(sender.writeDatagram(strData.data(), static_cast<qint64>(strData.size()),
                                       QHostAddress::LocalHost, sock.LocalPort()),
                  static_cast<qint64>(strData.size()));
        aSent.push_back(strData);
    }
    QElapsedTimer timer;
    timer.start();
    while (owner.m_aGot.size() < aSent.size() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(owner.m_aGot, aSent);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
