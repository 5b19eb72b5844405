#include "qt/RelaySocket.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>

#include <sys/socket.h>

#include "relay/FakeRelay_test.h"
#include "relay/RelayEngine.h"

namespace {

// Runs the event loop until fnDone holds or two seconds pass.
template <typename Fn>
bool SpinUntil(Fn fnDone) {
    QElapsedTimer timer;
    timer.start();
    while (!fnDone() && timer.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return fnDone();
}

int IntOption(const CRelaySocket& sock, int nOption) {
    int nValue = 0;
    socklen_t nLen = sizeof nValue;
    getsockopt(static_cast<int>(sock.Handle()), SOL_SOCKET, nOption, &nValue, &nLen);
    return nValue;
}

void SendFrom(QUdpSocket* pFrom, const QByteArray& data, uint16_t nPort) {
    ASSERT_EQ(pFrom->writeDatagram(data, QHostAddress::LocalHost, nPort), data.size())
        << pFrom->errorString().toStdString();
}

TEST(RelaySocketTest, OpensWithoutSharingTheAddressAndWithItsOptions) {
    CRelaySocket sock;
    ASSERT_TRUE(sock.Create(0));
    const uint16_t nPort = sock.LocalPort();
    ASSERT_NE(nPort, 0);
    ASSERT_TRUE(sock.AllowBroadcast());
    EXPECT_EQ(IntOption(sock, SO_BROADCAST), 1);
    EXPECT_EQ(IntOption(sock, SO_REUSEADDR), 0);
    if (geteuid() == 0) {
        // The kernel reports twice what was set.
        EXPECT_GE(IntOption(sock, SO_RCVBUF), CRelaySocket::RECEIVE_BUFFER_BYTES);
    }

    // The port is taken: a second endpoint cannot open on it, nor can one on a
    // port that a plain socket holds.
    CRelaySocket second;
    EXPECT_FALSE(second.Create(nPort));
    EXPECT_EQ(second.LocalPort(), 0);
    EXPECT_FALSE(second.AllowBroadcast());
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    EXPECT_FALSE(second.Create(holder.localPort()));

    // Closed, the port is free again.
    sock.Close();
    EXPECT_EQ(sock.LocalPort(), 0);
    EXPECT_TRUE(second.Create(nPort));
}

TEST(RelaySocketTest, AnEndpointThatNeverOpenedCannotSend) {
    CRelaySocket sock;
    const char aData[4] = {1, 2, 3, 4};
    EXPECT_EQ(sock.SendTo(aData, 4, 0x7F000001u, 9), RELAY_SOCKET_ERROR);
    EXPECT_EQ(sock.LocalPort(), 0);  // and did not bind itself on the way
}

TEST(RelaySocketTest, EveryQueuedDatagramReachesTheOwnerOnceInOrder) {
    CFakeLog log;
    CFakeStatus status;
    CRelayEngine engine(&log, &status, nullptr, nullptr);
    CRelaySocket client, server;
    client.SetOwner(&engine);
    server.SetOwner(&engine);
    engine.SetEndpoints(&client, &server);
    ASSERT_TRUE(client.Create(0));
    ASSERT_TRUE(server.Create(0));

    // More than one batch, queued before the event loop runs; an over-long and
    // an empty datagram in between change nothing and stop nothing.
    QUdpSocket sender;
    for (int i = 0; i < 300; ++i) {
        if (i == 100) {
            SendFrom(&sender, QByteArray(600, 'L'), client.LocalPort());
            SendFrom(&sender, QByteArray(), client.LocalPort());
        }
        SendFrom(&sender, QByteArray(1 + i % 200, 'd'), client.LocalPort());
    }
    EXPECT_TRUE(SpinUntil([&] { return status.m_nUpdates >= 300; })) << status.m_nUpdates;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(status.m_nUpdates, 300);

    uint8_t aBuf[RECV_BUFFER_SIZE];
    uint32_t nAddr;
    uint16_t nPort;
    EXPECT_EQ(client.ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort), RELAY_SOCKET_ERROR);
}

TEST(RelaySocketTest, ReceiveGivesSenderAndRejectsOverLongDatagrams) {
    CRelaySocket sock;
    ASSERT_TRUE(sock.Create(0));
    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress::LocalHost, 0));
    // Loopback delivery is immediate: both are queued when the sends return.
    SendFrom(&sender, QByteArray(513, 'x'), sock.LocalPort());
    SendFrom(&sender, QByteArray(512, 'y'), sock.LocalPort());

    uint8_t aBuf[RECV_BUFFER_SIZE + 8];
    uint32_t nAddr = 0;
    uint16_t nPort = 0;
    EXPECT_EQ(sock.ReceiveFrom(aBuf, RECV_BUFFER_SIZE, &nAddr, &nPort), RELAY_SOCKET_ERROR);
    ASSERT_EQ(sock.ReceiveFrom(aBuf, RECV_BUFFER_SIZE, &nAddr, &nPort), 512);
    EXPECT_EQ(aBuf[511], 'y');
    EXPECT_EQ(nAddr, 0x7F000001u);
    EXPECT_EQ(nPort, sender.localPort());
    EXPECT_EQ(sock.ReceiveFrom(aBuf, RECV_BUFFER_SIZE, &nAddr, &nPort), RELAY_SOCKET_ERROR);
}

TEST(RelaySocketTest, WithoutAnOwnerDatagramsAreDrainedNotLeftWaiting) {
    CRelaySocket sock;
    ASSERT_TRUE(sock.Create(0));
    QUdpSocket sender;
    for (int i = 0; i < 3 * CRelaySocket::BATCH; ++i) {
        SendFrom(&sender, QByteArray(10, 'n'), sock.LocalPort());
    }
    uint8_t aBuf[RECV_BUFFER_SIZE];
    uint32_t nAddr;
    uint16_t nPort;
    SpinUntil([] { return false; });  // let every notification run
    EXPECT_EQ(sock.ReceiveFrom(aBuf, sizeof aBuf, &nAddr, &nPort), RELAY_SOCKET_ERROR);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
