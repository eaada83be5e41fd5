/*
 * Checks ParseRequestHead on request heads given as plain text, with no socket or server involved.
 * A single table holds each head with the fault it must report and the fields it must fill, and
 * one loop runs the parser over the rows and compares the two. Every expectation carries the row's
 * name, so a failure tells which head was misread.
 */
#include "tools/HttpRequest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using hotlaunch::tools::HeaderFault;
using hotlaunch::tools::HttpRequest;
using hotlaunch::tools::ParseRequestHead;

// The limit counts header lines and not the request line: the row with A, B and C is accepted at
// 3, and adding D makes it TooMany.
constexpr std::size_t MAX_LINES = 3;

struct Row {
  const char* name;
  std::string head;
  HeaderFault fault;
  std::string path;
  bool keepAlive;
  bool hasBody;
  std::string range;
};

// Each head is read as the server needs it: the decoded path, whether the connection stays, whether a
// body is announced, the range; or refused with the fault that decides its answer (400 or 431).
TEST(HttpRequest, ReadsEachHeadOrNamesItsFault) {
  // Heads end after their last header line, without the blank line that closes a head on the wire.
  const Row rows[] = {
      {"a plain GET", "GET /a.txt HTTP/1.1\r\n", HeaderFault::None, "/a.txt", true, false, ""},
      {"a query and a fragment left out", "GET /a.txt?t=1#x HTTP/1.1\r\n", HeaderFault::None, "/a.txt", true, false,
       ""},
      {"escapes decoded", "GET /sub%20dir/b%2Ebin HTTP/1.1\r\n", HeaderFault::None, "/sub dir/b.bin", true, false, ""},
      {"HTTP/1.0 closes by default", "GET / HTTP/1.0\r\n", HeaderFault::None, "/", false, false, ""},
      {"HTTP/1.0 kept alive when asked", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n", HeaderFault::None, "/", true,
       false, ""},
      {"Connection: close in any case", "GET / HTTP/1.1\r\nconnection:   CLOSE \r\n", HeaderFault::None, "/", false,
       false, ""},
      {"a zero Content-Length is no body", "GET / HTTP/1.1\r\nContent-Length: 0\r\n", HeaderFault::None, "/", true,
       false, ""},
      {"a Content-Length announces a body", "GET / HTTP/1.1\r\ncontent-length: 5\r\n", HeaderFault::None, "/", true,
       true, ""},
      {"a transfer encoding announces a body", "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", HeaderFault::None,
       "/", true, true, ""},
      {"the range taken trimmed", "GET / HTTP/1.1\r\nRange:\t bytes=1-2 \r\n", HeaderFault::None, "/", true, false,
       "bytes=1-2"},
      {"as many header lines as allowed", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n", HeaderFault::None, "/", true,
       false, ""},
      {"one header line too many", "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\nD: 4\r\n", HeaderFault::TooMany, "", true,
       false, ""},
      {"a request line of one word", "GARBAGE\r\n", HeaderFault::Malformed, "", true, false, ""},
      {"a request line without a version", "GET /a.txt\r\n", HeaderFault::Malformed, "", true, false, ""},
      {"another version", "GET / HTTP/2.0\r\n", HeaderFault::Malformed, "", true, false, ""},
      {"a bad escape", "GET /a%zz HTTP/1.1\r\n", HeaderFault::Malformed, "", true, false, ""},
      {"an escape cut short", "GET /a%2 HTTP/1.1\r\n", HeaderFault::Malformed, "", true, false, ""},
      {"a header line without a colon", "GET / HTTP/1.1\r\nno colon\r\n", HeaderFault::Malformed, "", true, false, ""},
  };
  for (const Row& row : rows) {
    // A new request for each row, so that a path, flag or range set by one head cannot carry over
    // into the next comparison.
    HttpRequest request;
    EXPECT_EQ(ParseRequestHead(row.head, MAX_LINES, request), row.fault) << row.name;
    // A refused head is judged by its fault alone. The path, flag and range columns of such rows
    // are never compared, so they say nothing about what the parser leaves in the request.
    if (row.fault != HeaderFault::None) continue;
    EXPECT_EQ(request.path, row.path) << row.name;
    EXPECT_EQ(request.keepAlive, row.keepAlive) << row.name;
    EXPECT_EQ(request.hasBody, row.hasBody) << row.name;
    EXPECT_EQ(request.range, row.range) << row.name;
  }
}

}  // namespace
