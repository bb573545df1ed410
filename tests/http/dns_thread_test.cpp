/*
 * Checks how names are turned into addresses, with a local HTTP DNS server in place of the real
 * ones. Tests either block in DnsThread's Resolve or start a DnsQuery, whose callback gathers
 * addresses in the fixture. The number of requests that the server saw tells a cached or refused
 * name from one that was looked up. Holding the server's replies keeps a lookup in flight while
 * queries are dropped, replaced or stopped.
 */
#include "http/dns_thread.h"

#include "config/global_config.h"
#include "http/dns_lookup.h"
#include "http/harness.h"

namespace zrp2p {
namespace {

using Addresses = std::vector<uint32_t>;

class DnsThreadTest : public ClientTest {
 protected:
  static Addresses Resolve(const std::string& host) { return DnsThread::Instance().Resolve(host); }
  size_t Lookups() { return m_dns.Http().Requests().size(); }
  DnsQuery NewQuery() {
    // The callback writes to the fixture, so a query must not outlive it. The tests keep theirs as
    // locals or temporaries.
    return DnsQuery(&publiclib::TcpLayer::Lock, [this](const DnsAnswer& answer) { m_vAnswers.push_back(answer.ip); });
  }

  Addresses m_vAnswers;
};

TEST_F(DnsThreadTest, AsksNobodyAboutAddressesAndImpossibleNames) {
  EXPECT_EQ(Resolve("10.0.0.1"), Addresses{0x0A000001});
  for (const char* host : {"", "tracker.hlsmesh.invalid", "A.INVALID.", "a\r\nCookie: b"}) {
    EXPECT_EQ(Resolve(host), Addresses{}) << host;
  }
  EXPECT_EQ(Lookups(), 0u);
}

TEST_F(DnsThreadTest, CachesAnAnswerForThreeQuartersOfItsLife) {
  m_dns.SetHost("cdn.test", {0x01020304, 0x05060708}, 60);
  EXPECT_EQ(Resolve("cdn.test"), (Addresses{0x01020304, 0x05060708}));
  EXPECT_EQ(m_dns.Http().Requests().at(0).text,
            "GET /d?dn=cdn.test&ttl=1 HTTP/1.1\r\nAccept: */*\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\nPragma: no-cache\r\n\r\n");
  // The server's answer changes while the first is cached, so the address shows where a result
  // came from. At 45 of 60 seconds the old one is still returned at once; a second later the
  // server is asked again and gives 9.
  m_dns.SetHost("cdn.test", {9});
  m_clock.Advance(45'000);
  EXPECT_EQ(NewQuery().Resolve("cdn.test"), 0x01020304u);
  m_clock.Advance(1000);
  EXPECT_EQ(Resolve("cdn.test"), Addresses{9});
}

TEST_F(DnsThreadTest, FallsBackToTheSecondServerAndThenToTheSystem) {
  const ClosedPort closed;
  const Addresses kSystem = {platform::kLoopback};
  struct Case {
    std::vector<platform::Endpoint> servers;
    std::vector<WebReply> replies;
    Addresses expected;
  };
  const platform::Endpoint up = m_dns.Address();
  const Case cases[] = {
      {{closed.Address(), up}, {{.bytes = WebReply::Status(200, "x;0.0.0.7,9").bytes, .pieceSize = 5}}, {7}},
      {{up, up}, {WebReply::Status(500, "0.0.0.7,9"), {"", Then::Close}}, kSystem},
      {{up, up}, {WebReply::Status(200, ""), WebReply::Status(200, std::string(5000, '1'))}, kSystem},
      {{{}, {}}, {}, kSystem},
      {{up, closed.Address()}, {WebReply::Status(404)}, kSystem},
  };
  for (const Case& c : cases) {
    DnsThread::Instance().SetHttpDnsServers(c.servers);
    m_dns.Http().Script(services::HttpDnsServer::kPath, c.replies);
    Addresses addresses = Resolve("localhost");
    // A system may list an address twice.
    addresses.resize(std::min<size_t>(addresses.size(), 1));
    EXPECT_EQ(addresses, c.expected) << &c - cases;
    // Every row resolves the same name, so time has to pass, or the 7 cached by the first row
    // could answer the second.
    m_clock.Advance(kPatientMs);
  }

  const size_t lookups = Lookups();
  GlobalConfig::UseHttpDns.Set(false);
  EXPECT_NE(Resolve("localhost"), Addresses{});
  EXPECT_EQ(Lookups(), lookups);
}

TEST_F(DnsThreadTest, AsksTheSystemWhenTheServerStaysSilent) {
  m_dns.Http().Hold(true);
  DnsQuery query = NewQuery();
  query.Resolve("localhost");
  ASSERT_TRUE(AwaitTimeout([&] { return !query.IsPending(); }));
  EXPECT_EQ(m_vAnswers, Addresses{platform::kLoopback});
  m_dns.Http().Hold(false);
}

TEST_F(DnsThreadTest, KeepsANameFromChangingTheRequestLine) {
  // Put into the query as they are, a space would end the request target, "&" would add a
  // parameter and "#" would start a fragment. The lookup function is called directly, and no
  // request may go out.
  for (const char* host : {"a b", "a&ttl=0", "a#"}) {
    DnsCacheEntry entry;
    EXPECT_EQ(HttpDomainResolve(host, m_dns.Address(), entry), kLookupEmpty);
  }
  EXPECT_EQ(Lookups(), 0u);
}

TEST_F(DnsThreadTest, AnswersOnlyTheQueriesThatAreStillWanted) {
  m_dns.SetHost("running.test", {1});
  m_dns.SetHost("queued.test", {2});
  m_dns.SetHost("wanted.test", {3});
  m_dns.Http().Hold(true);
  DnsQuery query = NewQuery();
  query.Resolve("running.test");
  // The first lookup must have reached the server before the others are queued; otherwise it could
  // be dropped unsent and the count of 2 would not hold.
  ASSERT_TRUE(WaitUntil([&] { return Lookups() == 1; }));
  // These temporary queries are destroyed at the end of their statements, so nobody waits for
  // their names any more. The reused query likewise gives up "running.test". Only that request,
  // already sent, and "wanted.test" reach the server, and only 3 is delivered.
  NewQuery().Resolve("queued.test");
  NewQuery().Resolve("posted.invalid");
  query.Resolve("wanted.test");
  m_dns.Http().Hold(false);

  ASSERT_TRUE(Await([&] { return !query.IsPending(); }));
  EXPECT_EQ(m_vAnswers, Addresses{3});
  EXPECT_EQ(Lookups(), 2u);
}

TEST_F(DnsThreadTest, StopsInTheMiddleOfALookupAndStartsAfresh) {
  m_dns.SetHost("cdn.test", {1});
  Resolve("cdn.test");
  m_dns.Http().Hold(true);
  DnsQuery query = NewQuery();
  query.Resolve("silent.test");
  ASSERT_TRUE(WaitUntil([&] { return Lookups() == 2; }));
  DnsThread::Instance().StopAndWait();

  m_dns.Http().Hold(false);
  m_dns.SetHost("cdn.test", {2});
  DnsThread::Instance().Start();
  // An empty result means that the address 1, cached before the stop, is gone. The name is looked
  // up anew and gives 2, and the interrupted "silent.test" adds no answer.
  EXPECT_EQ(query.Resolve("cdn.test"), std::nullopt);
  ASSERT_TRUE(Await([&] { return !query.IsPending(); }));
  EXPECT_EQ(m_vAnswers, Addresses{2});
}

}  // namespace
}  // namespace zrp2p
