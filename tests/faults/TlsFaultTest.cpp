// TLS faults: certificates that must be refused (self-signed, wrong host, expired, issued by an
// authority the client does not trust) against a certificate authority made by the test, and a
// redirect that leaves https for plain http. The client trusts only the test's own authority.
#include <gtest/gtest.h>

#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/PackageStateOf.h>
#include <hotlaunch/platform/package/cache/CacheStore.h>
#include "tests/support/CaseName.h"
#include "tests/support/FaultServer.h"
#include "tests/support/FramePump.h"
#include "tests/support/HostPackageFixture.h"
#include "tests/support/TestCertificateAuthority.h"

using namespace hotlaunch;

namespace {

using package::EOperationStatus;
using testing_support::CertificateValidity;
using testing_support::FaultServer;
using testing_support::PrintTo;
using testing_support::Reply;
using testing_support::TestCertificate;
using testing_support::TestCertificateAuthority;

// 86,400 seconds, the unit in which the expired certificate's dates are given below.
constexpr std::chrono::seconds DAY{24 * 3600};

/// Trusts the test's own authority for the life of the fixture, and nothing else.
class TlsFixture {
 protected:
  // The HTTP settings are shared by the whole process. They are saved first, and the changed copy
  // differs only in its authority file, so every other setting keeps its value.
  explicit TlsFixture(const std::filesystem::path& folder)
      : trusted_(folder, "trusted-ca"), other_(folder, "other-ca"), saved_(http::Settings::Get()) {
    http::Settings trusting = saved_;
    trusting.caFile = trusted_.CaFile();
    http::Settings::Set(trusting);
  }
  // Without this, later tests in the same process would go on trusting an authority whose files
  // belong to this test.
  ~TlsFixture() { http::Settings::Set(saved_); }

  TestCertificateAuthority trusted_;
  // Its file is never given to the client, so whatever it issues has to be refused.
  TestCertificateAuthority other_;
  http::Settings saved_;
};

enum class BadCertificate { SelfSigned, WrongHost, Expired, Untrusted };

struct TlsCase {
  const char* name;
  BadCertificate certificate;
  /// A fragment of the client's error text.
  const char* error;
};

// The order of the bases matters: HostPackageFixture comes first, so scratch_ exists when
// TlsFixture writes its authorities there. Destruction runs the other way, so the settings are
// restored before the folder goes.
class TlsFaultTest : public testing_support::HostPackageFixture,
                     public TlsFixture,
                     public testing::WithParamInterface<TlsCase> {
 protected:
  TlsFaultTest() : TlsFixture(scratch_.Path()) {}

  // Each kind is meant to fail for one reason only, so that the error text can be tied to that
  // reason.
  TestCertificate Bad(BadCertificate kind) {
    switch (kind) {
      case BadCertificate::SelfSigned: {
        std::filesystem::create_directories(scratch_ / "self-signed");
        return TestCertificate::WriteInto(scratch_ / "self-signed");
      }
      case BadCertificate::WrongHost:
        // Issued by the trusted authority, but for a host name other than the address the client
        // connects to.
        return trusted_.Issue("wrong-host", {"DNS:content.example"});
      case BadCertificate::Expired:
        // The validity runs from two days back to one day back (-172,800 to -86,400 seconds).
        // Address and authority are right, so only the dates are left to object to.
        return trusted_.Issue("expired", {"IP:127.0.0.1"}, CertificateValidity{-2 * DAY, -DAY});
      case BadCertificate::Untrusted:
        return other_.Issue("untrusted");
    }
    return {};
  }

  // Runs the world until the request is done. If it never finishes, the check fails and an empty
  // response is returned, because Result is read only from a finished task.
  http::GetResponse Get(const std::string& url) {
    tasks::Task<http::GetResponse> task = http::Get({url});
    EXPECT_TRUE(testing_support::PumpUntil(world_, [&] { return task.IsDone(); }));
    return task.IsDone() ? task.Result() : http::GetResponse{};
  }
};

TEST_P(TlsFaultTest, IsRefusedBeforeAnyRequestAndTheCacheStaysAsItWas) {
  Pack("1", {{"a.txt", "one"}});
  // Held in an optional so that the test can destroy this server and build another one in its
  // place. Port 0 lets the system choose, and the chosen port is kept for the second server.
  std::optional<FaultServer> server(std::in_place,
                                    FaultServer::Options{ContentFolder(), Bad(GetParam().certificate), 0});
  const int port = server->Port();
  server->Put("/metadata", "secret");

  const http::GetResponse response = Get(server->Url("/metadata"));
  EXPECT_EQ(response.result, http::ResultKind::ConnectionError);
  EXPECT_TRUE(response.body.empty());
  // The fragment ties the refusal to its cause: an expired certificate must be refused as expired,
  // not because of some other connection trouble.
  EXPECT_NE(response.error.find(GetParam().error), std::string::npos) << response.error;

  auto pkg = InitHost(server->BaseUrl());
  auto update = UpdateTo(*pkg, "1");
  EXPECT_EQ(update->Status(), EOperationStatus::Failed);
  EXPECT_TRUE(pkg->GetPackageVersion().empty());
  // No bypass: the client connected, and not one request went over a connection whose
  // certificate failed.
  EXPECT_GE(server->Connections(), 2);
  // The two connections are at least one from Get and one from the update. Without that count,
  // zero requests could also mean that nobody had connected.
  EXPECT_EQ(server->TotalRequests(), 0);
  EXPECT_EQ(package::PackageStateOf(*pkg).cache->FileCount(), 0u);
  ExpectSoundCache(*pkg);

  // A sound certificate on the same address: the first retry succeeds.
  server.reset();
  // The package keeps the base URL it was given at the start, so the new server must take the same
  // port. The reset before it frees that port.
  server.emplace(FaultServer::Options{ContentFolder(), trusted_.Issue("good"), port});
  server->Put("/metadata", "secret");
  EXPECT_EQ(Get(server->Url("/metadata")).body, "secret");
  // The same package object is used again, which shows that the failed update left nothing behind
  // that blocks a later one.
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  EXPECT_EQ(Download(*pkg->CreateResourceDownloader(2, 0)).status, EOperationStatus::Succeed);
  EXPECT_TRUE(AllCached(*pkg));
  ExpectSoundCache(*pkg);
}

// SelfSigned asks only for the word "certificate" and is the loosest row; the others look for
// words that name their own reason.
INSTANTIATE_TEST_SUITE_P(Certificates, TlsFaultTest,
                         testing::Values(TlsCase{"SelfSigned", BadCertificate::SelfSigned, "certificate"},
                                         TlsCase{"WrongHost", BadCertificate::WrongHost, "certificate subject name"},
                                         TlsCase{"Expired", BadCertificate::Expired, "expired"},
                                         TlsCase{"IssuedByAnUntrustedAuthority", BadCertificate::Untrusted,
                                                 "issuer certificate"}),
                         testing_support::CaseName());

// Like TlsFaultTest, it needs HostPackageFixture as the first base, because scratch_ must exist
// before TlsFixture is built.
class TlsRedirectTest : public testing_support::HostPackageFixture, public TlsFixture {
 protected:
  TlsRedirectTest() : TlsFixture(scratch_.Path()) {}
};

// The counterpart to the refusals: they would prove little if a sound certificate failed as well.
// Zero failed handshakes also rules out a success that came only after a retry.
TEST_F(TlsRedirectTest, ContentDownloadsWholeOverTlsFromTheTrustedAuthority) {
  Pack("1", {{"big.bin", RandomBytes(128 * 1024, 5)}, {"small.txt", "small"}});
  FaultServer server(FaultServer::Options{ContentFolder(), trusted_.Issue("content"), 0});
  auto pkg = InitHost(server.BaseUrl());
  ASSERT_EQ(UpdateTo(*pkg, "1")->Status(), EOperationStatus::Succeed);
  EXPECT_EQ(Download(*pkg->CreateResourceDownloader(2, 0)).status, EOperationStatus::Succeed);
  EXPECT_TRUE(AllCached(*pkg));
  EXPECT_EQ(server.FailedHandshakes(), 0);
  ExpectSoundCache(*pkg);
}

// A redirect from https to plain http would hand the rest of the transfer to anyone on the path.
TEST_F(TlsRedirectTest, RedirectFromHttpsToHttpIsRefused) {
  // Built before the secure server's script, because the redirect needs its URL.
  FaultServer plain;
  plain.Put("/metadata", "over plain http");
  FaultServer secure(FaultServer::Options{{}, trusted_.Issue("secure"), 0});
  secure.Script("/metadata", {Reply::Redirect(plain.Url("/metadata"))});

  tasks::Task<http::GetResponse> task = http::Get({secure.Url("/metadata")});
  ASSERT_TRUE(testing_support::PumpUntil(world_, [&] { return task.IsDone(); }));
  EXPECT_NE(task.Result().result, http::ResultKind::Success);
  EXPECT_TRUE(task.Result().body.empty());
  // The body could be empty because it was thrown away; zero requests show that the redirect was
  // never followed.
  EXPECT_EQ(plain.Requests("/metadata"), 0);
}

// The opposite direction is allowed, since the transfer moves from an open connection to a
// protected one. The target's certificate comes from the trusted authority, so the handshake after
// the redirect passes.
TEST_F(TlsRedirectTest, RedirectFromHttpToHttpsIsFollowed) {
  FaultServer secure(FaultServer::Options{{}, trusted_.Issue("secure"), 0});
  secure.Put("/metadata", "over tls");
  FaultServer plain;
  plain.Script("/metadata", {Reply::Redirect(secure.Url("/metadata"))});

  tasks::Task<http::GetResponse> task = http::Get({plain.Url("/metadata")});
  ASSERT_TRUE(testing_support::PumpUntil(world_, [&] { return task.IsDone(); }));
  EXPECT_EQ(task.Result().result, http::ResultKind::Success) << task.Result().error;
  // Only the TLS server holds this text, so the body shows where the answer came from.
  EXPECT_EQ(task.Result().body, "over tls");
}

}  // namespace
