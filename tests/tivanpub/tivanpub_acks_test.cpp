// tivanpub against a broker of the test's own making (a loopback socket
// speaking just enough MQTT): an acknowledgement counts only for the message
// of its id. The status message's acknowledgement, come while a row is in
// flight, does not make that row delivered (a window of one row shows it:
// no second row goes before the first is acknowledged).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "contract/unique_fd.h"
#include "tests/support/servers.h"
#include "tests/tivanpub/log_writer.h"

namespace {

struct Packet {
  uint8_t head = 0;
  std::string body;
  int type() const { return head >> 4; }
};

// Reads one MQTT packet within timeout_ms; false on none.
bool read_exact(int fd, void* buf, size_t n, int timeout_ms) {
  auto* p = static_cast<char*>(buf);
  while (n > 0) {
    pollfd pf{fd, POLLIN, 0};
    if (poll(&pf, 1, timeout_ms) != 1) return false;
    const ssize_t got = recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool read_packet(int fd, Packet* out, int timeout_ms) {
  if (!read_exact(fd, &out->head, 1, timeout_ms)) return false;
  size_t len = 0;
  for (int shift = 0; shift < 28; shift += 7) {
    uint8_t b;
    if (!read_exact(fd, &b, 1, timeout_ms)) return false;
    len |= static_cast<size_t>(b & 0x7F) << shift;
    if (!(b & 0x80)) break;
  }
  out->body.assign(len, '\0');
  return len == 0 || read_exact(fd, out->body.data(), len, timeout_ms);
}

// A PUBLISH's topic and packet id (QoS 1 or 2).
struct Publish {
  std::string topic;
  int id = 0;
};
Publish publish_of(const Packet& p) {
  const auto* b = reinterpret_cast<const uint8_t*>(p.body.data());
  const size_t tlen = static_cast<size_t>(b[0] << 8 | b[1]);
  Publish out{p.body.substr(2, tlen), 0};
  if ((p.head >> 1 & 3) != 0) out.id = b[2 + tlen] << 8 | b[3 + tlen];
  return out;
}

void send_bytes(int fd, const std::string& bytes) {
  ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}
std::string puback(int id) {
  return std::string{'\x40', '\x02', static_cast<char>(id >> 8), static_cast<char>(id & 0xFF)};
}

// The next PUBLISH to `topic` within timeout_ms; its id, or -1.
int next_publish(int fd, const std::string& topic, int timeout_ms) {
  Packet p;
  while (read_packet(fd, &p, timeout_ms))
    if (p.type() == 3 && publish_of(p).topic == topic) return publish_of(p).id;
  return -1;
}

TEST(TivanpubAcks, AnAcknowledgementCountsOnlyForItsOwnMessage) {
  tivan_test::TempDir dir;
  const std::string file = dir.path() + "/run.dta";
  tivan_test::LogWriter writer(file);
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(writer.row(n));
  contract::UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  ASSERT_EQ(getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &alen), 0);
  tivan_test::Process pub(
      {TIVANPUB_BIN, "--broker", "mqtt://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), "--topic",
       "t", "--qos", "1", "--window", "1", "--from-start", file},
      dir.path() + "/pub.log", {"XDG_STATE_HOME=" + dir.path(), "TZ=Europe/Berlin"});
  pollfd pf{listener.get(), POLLIN, 0};
  ASSERT_EQ(poll(&pf, 1, 10000), 1) << pub.log();
  contract::UniqueFd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(conn);
  Packet connect;
  ASSERT_TRUE(read_packet(conn.get(), &connect, 10000));
  ASSERT_EQ(connect.type(), 1);
  // CONNECT's protocol level follows its protocol name ("MQTT"): 5 wants a
  // CONNACK with (empty) properties.
  const bool v5 = connect.body.size() > 6 && connect.body[6] == 5;
  send_bytes(conn.get(),
             v5 ? std::string("\x20\x03\x00\x00\x00", 5) : std::string("\x20\x02\x00\x00", 4));

  const int status_id = next_publish(conn.get(), "t/status", 10000);
  ASSERT_GT(status_id, 0) << pub.log();
  const int row1_id = next_publish(conn.get(), "t", 10000);
  ASSERT_GT(row1_id, 0) << pub.log();
  ASSERT_NE(row1_id, status_id);
  // Row 1 in flight: the status's acknowledgement leaves it there, so no
  // row 2 follows.
  send_bytes(conn.get(), puback(status_id));
  EXPECT_EQ(next_publish(conn.get(), "t", 1500), -1) << "a row sent before row 1 was acknowledged";
  // Its own acknowledgement lets row 2 go.
  send_bytes(conn.get(), puback(row1_id));
  const int row2_id = next_publish(conn.get(), "t", 10000);
  EXPECT_GT(row2_id, 0) << pub.log();
  EXPECT_NE(row2_id, row1_id);
  EXPECT_EQ(pub.stop(SIGTERM), 0) << pub.log();
}

}  // namespace
