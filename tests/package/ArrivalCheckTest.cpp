// What an arrival means for a file: the bytes checked against the manifest entry on the way in,
// and the transfer's result judged, in the file's own form and in a compressed one.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <hotlaunch/platform/base/Sha256.h>
#include <hotlaunch/platform/http/HttpClient.h>
#include <hotlaunch/platform/package/transfer/detail/ArrivalCheck.h>
#include "tests/support/ScratchFolder.h"

using namespace hotlaunch;
using package::detail::ArrivalCheck;
using Meaning = ArrivalCheck::Meaning;

namespace {

// This is 57 bytes long, the size that the checks in both tests are told to expect.
const std::string CONTENT = "the bytes of a file that the manifest names by their hash";

http::FileTransferResult ResultOf(http::ResultKind kind, long code, std::string error) {
  http::FileTransferResult result;
  result.result = kind;
  result.responseCode = code;
  result.error = std::move(error);
  return result;
}

// One scripted transfer. pieces and finish drive the check itself, while result and resumedWhole
// go straight to Judge, so a case must keep the two in step: when Finish fails, result carries the
// same error text.
struct PlainCase {
  const char* name;
  std::vector<std::string> pieces;  // given in order; "" stands for a restart
  bool finish;                      // the transfer got to its end, so the check finished
  http::FileTransferResult result;  // what the HTTP stack reported, given the check's answer
  bool resumedWhole;
  Meaning meaning;
  std::string error;
};

TEST(ArrivalCheckTest, TheFileItselfIsCountedAndHashedAndItsArrivalJudged) {
  std::string flipped = CONTENT;
  // Flipping the lowest bit turns the 'o' at index 10 into 'n'. The length stays 57, so only the
  // hash can tell this copy from the original.
  flipped[10] ^= 1;
  const std::string expected = base::ToHex(base::Sha256::Of(CONTENT));
  const std::string wrongHash =
      "SHA-256 " + base::ToHex(base::Sha256::Of(flipped)) + " does not match the manifest's " + expected;
  const std::string shortSize = "size 20 bytes, expected " + std::to_string(CONTENT.size());
  using http::ResultKind;
  // The second and third cases feed the same bytes and expect the same error, but differ in
  // resumedWhole and the response code: a wrong download is Failed, a wrong file that was already
  // whole is StaleWhole. A broken connection gets the HTTP code appended to its text; a 404 keeps
  // its text as it came.
  const PlainCase cases[] = {
      {"whole, in pieces",
       {CONTENT.substr(0, 7), CONTENT.substr(7)},
       true,
       ResultOf(ResultKind::Success, 200, ""),
       false,
       Meaning::Verified,
       ""},
      {"a flipped byte",
       {flipped},
       true,
       ResultOf(ResultKind::DataProcessingError, 200, wrongHash),
       false,
       Meaning::Failed,
       wrongHash},
      {"a whole kept file that is wrong",
       {flipped},
       true,
       ResultOf(ResultKind::DataProcessingError, 0, wrongHash),
       true,
       Meaning::StaleWhole,
       wrongHash},
      {"wrong bytes, then a restart",
       {flipped, "", CONTENT},
       true,
       ResultOf(ResultKind::Success, 200, ""),
       false,
       Meaning::Verified,
       ""},
      {"too few bytes",
       {CONTENT.substr(0, 20)},
       true,
       ResultOf(ResultKind::DataProcessingError, 200, shortSize),
       false,
       Meaning::Failed,
       shortSize},
      {"the connection broke",
       {CONTENT.substr(0, 20)},
       false,
       ResultOf(ResultKind::ConnectionError, 200, "Recv failure"),
       false,
       Meaning::Broken,
       "Recv failure (HTTP 200)"},
      {"missing on the server",
       {},
       false,
       ResultOf(ResultKind::ProtocolError, 404, "HTTP/1.1 404 Not Found"),
       false,
       Meaning::Failed,
       "HTTP/1.1 404 Not Found"},
  };
  for (const PlainCase& test : cases) {
    SCOPED_TRACE(test.name);
    ArrivalCheck check(static_cast<std::int64_t>(CONTENT.size()), base::Sha256::Of(CONTENT));
    for (const std::string& piece : test.pieces) {
      // Restart has to drop both the count and the hash state: the restart case gives 57 wrong
      // bytes, then 57 right ones, and keeping either would make Finish fail.
      if (piece.empty()) {
        check.Restart();
      } else {
        // Wrong or too few bytes are still accepted here; the verdict on them comes from Finish.
        EXPECT_TRUE(check.Consume(piece).Ok());
      }
    }
    if (test.finish) {
      const base::Status finished = check.Finish();
      // In the cases that finish, the expected error is the check's own, so an empty one means
      // that Finish succeeds. The broken and the missing transfer reach Judge with an unfinished
      // check.
      EXPECT_EQ(finished.Ok(), test.error.empty());
      if (!finished) {
        EXPECT_EQ(finished.ErrorText(), test.error);
      }
    }
    const ArrivalCheck::Judgement judgement = check.Judge(test.result, test.resumedWhole);
    EXPECT_EQ(judgement.meaning, test.meaning);
    EXPECT_EQ(judgement.error, test.error);
  }
}

struct StoredCase {
  const char* name;
  std::optional<std::string> frame;  // bytes given to the decoder, when any
  http::FileTransferResult result;
  Meaning meaning;
  std::string error;
};

// A 404 is WrongForm here, where the plain file's test expects Failed; a broken connection is
// Broken in both, since it says nothing about the form.
TEST(ArrivalCheckTest, ACompressedFormThatFailsOtherThanByTheNetworkGivesWayToTheNextForm) {
  testing_support::ScratchFolder folder;
  using http::ResultKind;
  const StoredCase cases[] = {
      {"missing on the server", std::nullopt, ResultOf(ResultKind::ProtocolError, 404, "HTTP/1.1 404 Not Found"),
       Meaning::WrongForm, "HTTP/1.1 404 Not Found"},
      {"not a zstd frame", std::string("not a frame at all"), ResultOf(ResultKind::DataProcessingError, 200, "refused"),
       Meaning::WrongForm, "refused"},
      {"the connection broke", std::nullopt, ResultOf(ResultKind::ConnectionError, 200, "Recv failure"),
       Meaning::Broken, "Recv failure (HTTP 200)"},
  };
  for (const StoredCase& test : cases) {
    SCOPED_TRACE(test.name);
    package::ZstdFileDecoder::Target target;
    target.decoded = folder / "file.part";
    target.size = static_cast<std::int64_t>(CONTENT.size());
    target.sha256 = base::Sha256::Of(CONTENT);
    target.wire = folder / "file.zst.part";
    ArrivalCheck check(std::move(target));
    // Plain text is no zstd frame, so Consume itself reports the failure, without waiting for an
    // end. The error expected from Judge below is the text in the transfer's result.
    if (test.frame) EXPECT_FALSE(check.Consume(*test.frame).Ok());
    const ArrivalCheck::Judgement judgement = check.Judge(test.result, false);
    EXPECT_EQ(judgement.meaning, test.meaning);
    EXPECT_EQ(judgement.error, test.error);
  }
}

}  // namespace
