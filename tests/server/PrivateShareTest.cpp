// Private sharing: the key's carriers, the count of wrong keys, and every
// address of a private share with and without the key.
#include "server/PrivateShare.h"

#include "ServerHarness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using namespace testing_server;
using namespace std::chrono_literals;

const std::string kKey = "abcdefghijklmnopqrstuvwxyz012345";
const std::string kPrivateMark = "This share is private";

TEST(PrivateShareKey, NewKeysAreUrlSafeLongAndDifferent) {
  std::set<std::string> keys;
  for (int i = 0; i < 50; ++i) {
    const std::string key = NewShareKey();
    EXPECT_TRUE(IsShareKey(key)) << key;
    EXPECT_GE(key.size() * 6, 128u);
    keys.insert(key);
  }
  EXPECT_EQ(50u, keys.size());
  EXPECT_FALSE(IsShareKey("short"));
  EXPECT_FALSE(IsShareKey("abcdefghijklmnopqrstuvwxyz01234+"));
  EXPECT_EQ("http://1.2.3.4:3724/?key=" + kKey, AddressWithKey("http://1.2.3.4:3724/", kKey));
  EXPECT_EQ("http://1.2.3.4:3724/?key=" + kKey, AddressWithKey("http://1.2.3.4:3724", kKey));
  EXPECT_EQ("http://1.2.3.4:3724", AddressWithKey("http://1.2.3.4:3724", ""));
}

TEST(PrivateShareKey, SameKeyNeedsEveryByteAndTheLength) {
  EXPECT_TRUE(SameKey(kKey, kKey));
  EXPECT_FALSE(SameKey(kKey + "x", kKey));
  EXPECT_FALSE(SameKey(kKey.substr(1), kKey));
  EXPECT_FALSE(SameKey("", kKey));
  EXPECT_FALSE(SameKey("", ""));
  std::string last = kKey;
  last.back() = 'X';
  EXPECT_FALSE(SameKey(last, kKey));
}

TEST(PrivateShareKey, KeyParameterIsTakenOnlyAsTheLastParameter) {
  struct Case {
    std::string uri, rest, key;
    bool found;
  } cases[] = {
      {"/?key=" + kKey, "/", kKey, true},
      {"/download?a.txt&key=" + kKey, "/download?a.txt", kKey, true},
      {"/sub/?key=" + kKey, "/sub/", kKey, true},
      {"/search?text=a&folder=/&key=abc", "/search?text=a&folder=/", "abc", true},
      {"/?key=" + kKey + "&x=1", "/?key=" + kKey + "&x=1", "", false},
      {"/monkey=" + kKey, "/monkey=" + kKey, "", false},
      {"/", "/", "", false},
      {"/download?key=a b", "/download?key=a b", "", false},
  };
  for (const Case& c : cases) {
    std::string uri = c.uri;
    const auto key = TakeKeyParameter(uri);
    EXPECT_EQ(c.found, key.has_value()) << c.uri;
    EXPECT_EQ(c.rest, uri) << c.uri;
    if (key) {
      EXPECT_EQ(c.key, *key) << c.uri;
    }
  }
}

TEST(PrivateShareKey, CookieAndBasicPasswordCarryTheKey) {
  // "user:" + kKey and ":" + kKey in base64.
  const std::string basicUser =
      "Authorization: Basic dXNlcjphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NQ==";
  const std::string basicNone =
      "authorization:   basic OmFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6MDEyMzQ1";
  EXPECT_EQ(kKey, KeyFromHeaders({"Host: x", "Cookie: a=1; mirelo_key=" + kKey + "; b=2"}));
  EXPECT_EQ(kKey, KeyFromHeaders({"cookie: mirelo_key=" + kKey}));
  EXPECT_EQ(kKey, KeyFromHeaders({basicUser}));
  EXPECT_EQ(kKey, KeyFromHeaders({basicNone}));
  EXPECT_EQ("", KeyFromHeaders({"Cookie: other_key=" + kKey, "Authorization: Bearer xyz"}));
  EXPECT_EQ("", KeyFromHeaders({"Authorization: Basic !!!"}));
  // Form lines of a plain body come after an empty line; they carry nothing.
  EXPECT_EQ("", KeyFromHeaders({"Host: x", "", "Cookie: mirelo_key=" + kKey}));
}

TEST(PrivateShareGate, WrongKeysFromOneAddressAreRefusedForTheRestOfTheMinute) {
  TPrivateShare gate(kKey);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  auto check = [&](const std::string& key, const std::string& peer, auto when) {
    std::string uri = "/download?a&key=" + key;
    return gate.Check(uri, {}, peer, when);
  };
  for (int i = 0; i < TPrivateShare::kWrongKeysPerMinute; ++i) {
    EXPECT_FALSE(check(kKey, "10.0.0.1", t0 + i * 1s)) << "a right key still passes";
    ASSERT_TRUE(check("wrong", "10.0.0.1", t0 + i * 1s));
  }
  // The limit is reached: even the right key is not compared.
  EXPECT_TRUE(check(kKey, "10.0.0.1", t0 + 10s));
  EXPECT_FALSE(check(kKey, "10.0.0.2", t0 + 10s)) << "other addresses are not slowed";
  EXPECT_FALSE(check(kKey, "10.0.0.1", t0 + 61s)) << "a new minute";
}

TEST(PrivateShareGate, TheTableOfAddressesIsBounded) {
  TPrivateShare gate(kKey);
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  auto wrong = [&](const std::string& peer, auto when) {
    std::string uri = "/?key=wrong";
    gate.Check(uri, {}, peer, when);
  };
  for (int i = 0; i < TPrivateShare::kWrongKeysPerMinute; ++i) wrong("first", t0);
  std::string uri = "/?key=" + kKey;
  EXPECT_EQ(403, gate.Check(uri, {}, "first", t0 + 1s)->Status);
  for (std::size_t i = 0; i < TPrivateShare::kMaxTrackedAddresses; ++i)
    wrong(std::to_string(i), t0 + 1s);
  // The first address was the oldest and made room: it is no longer refused.
  uri = "/?key=" + kKey;
  EXPECT_EQ(303, gate.Check(uri, {}, "first", t0 + 2s)->Status);
}

// --- A private share over real connections ----------------------------------

class PrivateServer : public ::testing::Test {
 protected:
  PrivateServer() {
    std::ofstream(server.Root().Path() / "secret-file.txt") << "the secret content";
    std::ofstream(server.Root().Path() / "holiday.jpg") << "not really a jpeg";
    fs::create_directory(server.Root().Path() / "folder-of-secrets");
  }

  std::shared_ptr<TPrivateShare> gate = std::make_shared<TPrivateShare>(kKey);
  TServerHarness server{MIRELO_TEST_PLUGIN_DIR, [this](TTCPHttpDaemon& d) {
                          d.AllowUploads = true;
                          d.TimeoutMs = 1000;
                          d.Private = gate;
                        }};

  std::string Get(const std::string& uri, const std::string& extra = "") {
    return server.Exchange("GET " + uri + " HTTP/1.0\r\n" + extra + "\r\n");
  }
};

// Every route of the share, the plug-in's among them.
const char* const kRoutes[] = {
    "/",
    "/folder-of-secrets/",
    "/download?secret-file.txt",
    "/holiday.jpg",
    "/tambneil/holiday.jpg",
    "/systemimg/folder.jpg",
    "/search?text=secret&folder=/",
    "/cmduploadfile?/",
    "/uploading",
    "/upload",
    "/take-any",
};

void ExpectPrivatePage(const std::string& reply, const std::string& what) {
  EXPECT_EQ(0u, reply.rfind("HTTP/1.0 403\r\n", 0)) << what << "\n" << reply;
  EXPECT_NE(std::string::npos, reply.find(kPrivateMark)) << what;
  for (const char* word :
       {"secret-file", "secret content", "folder-of-secrets", "holiday", "took it"})
    EXPECT_EQ(std::string::npos, reply.find(word)) << what << ": " << word;
}

TEST_F(PrivateServer, EveryRouteWithoutTheRightKeyAnswersThePrivatePage) {
  const std::string wrong = "zyxwvutsrqponmlkjihgfedcba543210";
  for (const char* route : kRoutes) {
    const std::string r = route;
    const std::string sep = r.find('?') == std::string::npos ? "?" : "&";
    ExpectPrivatePage(Get(r), r + " without a key");
    ExpectPrivatePage(Get(r + sep + "key=" + wrong.substr(0, 8)), r + " with a wrong key");
    ExpectPrivatePage(Get(r, "Cookie: mirelo_key=" + wrong + "\r\n"), r + " wrong cookie");
    ExpectPrivatePage(Get(r, "Authorization: Basic dTp3cm9uZw==\r\n"), r + " wrong password");
  }
  // And a request without a protocol gets the page alone.
  EXPECT_EQ(0u, server.Exchange("GET /\r\n").rfind("HTTP/1.0 403\r\n<html>", 0));
}

TEST_F(PrivateServer, EveryRouteWithTheKeyIsServed) {
  const std::string basic =
      "Authorization: Basic dTphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0NQ==\r\n";
  const std::string cookie = "Cookie: mirelo_key=" + kKey + "\r\n";
  for (const char* route : kRoutes) {
    const std::string r = route;
    // The picture is not a real one: the router's answer to it is whatever it is.
    const std::string ok = r == "/holiday.jpg" ? "" : "HTTP/1.0 200\r\n";
    for (const std::string& extra : {basic, cookie}) {
      const std::string reply = Get(r, extra);
      EXPECT_EQ(0u, reply.rfind(ok, 0)) << r << " " << extra;
      EXPECT_EQ(std::string::npos, reply.find(kPrivateMark)) << r;
    }
    if (r != "/") {
      const std::string sep = r.find('?') == std::string::npos ? "?" : "&";
      EXPECT_EQ(0u, Get(r + sep + "key=" + kKey).rfind(ok, 0)) << r;
    }
  }
  // The key is taken off before the router sees the address.
  const std::string download = Get("/download?secret-file.txt&key=" + kKey);
  EXPECT_NE(std::string::npos, download.find("\r\n\r\nthe secret content")) << download;
  EXPECT_NE(std::string::npos, Get("/take-any?key=" + kKey).find("took it"));
  EXPECT_NE(std::string::npos, Get("/", cookie).find("secret-file.txt"));
}

TEST_F(PrivateServer, AVisitWithTheKeyIsRedirectedWithTheCookie) {
  const std::string reply = Get("/?key=" + kKey);
  std::vector<std::string> head;
  std::string body;
  SplitReply(reply, head, body);
  EXPECT_EQ("HTTP/1.0 303", head[0]);
  EXPECT_THAT(head, ::testing::Contains("Location: /"));
  EXPECT_THAT(head, ::testing::Contains("Set-Cookie: mirelo_key=" + kKey +
                                        "; Path=/; HttpOnly; SameSite=Lax"));
  EXPECT_EQ("", body);
}

TEST_F(PrivateServer, ANewKeyShutsOutTheOldOneAtOnce) {
  const std::string cookie = "Cookie: mirelo_key=" + kKey + "\r\n";
  EXPECT_EQ(0u, Get("/", cookie).rfind("HTTP/1.0 200\r\n", 0));
  const std::string fresh = NewShareKey();
  gate->SetKey(fresh);
  ExpectPrivatePage(Get("/", cookie), "old cookie");
  ExpectPrivatePage(Get("/download?secret-file.txt&key=" + kKey), "old key");
  EXPECT_EQ(0u, Get("/", "Cookie: mirelo_key=" + fresh + "\r\n").rfind("HTTP/1.0 200\r\n", 0));
}

std::string Upload(const std::string& uri, const std::string& extra) {
  const std::string boundary = "----formboundary7MA4YWxk";
  const std::string body = "--" + boundary +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"up.txt\""
                           "\r\nContent-Type: text/plain\r\n\r\nuploaded bytes\r\n--" +
                           boundary + "--\r\n";
  return "POST " + uri + " HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=" + boundary +
         "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(PrivateServer, AnUploadWithoutTheKeyIsNeverStored) {
  const auto before = server.Root().Entries();
  ExpectPrivatePage(server.Exchange(Upload("/upload", "")), "upload");
  ExpectPrivatePage(server.Exchange(Upload("/upload?key=wrongwrong", "")), "upload wrong key");
  server.WaitIdle();
  EXPECT_EQ(before, server.Root().Entries()) << "no file, not even a temporary one";

  // A form with only the file field is stored without a reply.
  server.Exchange(Upload("/upload?key=" + kKey, ""), 1500);
  server.WaitIdle();
  std::ifstream in(server.Root().Path() / "up.txt");
  std::string content;
  std::getline(in, content);
  EXPECT_EQ("uploaded bytes", content);
}

}  // namespace
