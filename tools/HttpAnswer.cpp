/*
 * Turns an answer into the text that goes out first, from status line to any body held in memory;
 * the bytes of an attached file are not in it.
 */
#include "tools/HttpAnswer.h"

namespace hotlaunch::tools {

namespace {

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 413:
      return "Content Too Large";
    case 416:
      return "Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

}  // namespace

HttpAnswer HttpAnswer::Fault(int status) {
  HttpAnswer answer;
  answer.status = status;
  answer.body = std::string(Reason(status)) + "\n";
  answer.close = true;
  return answer;
}

std::string HttpAnswer::Text() const {
  std::string out;
  out.reserve(256 + body.size());
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += Reason(status);
  out += "\r\nContent-Type: ";
  out += type;
  out += "\r\nContent-Length: ";
  // An answer with a file has an empty body, so its length must come from contentLength: a part of
  // bytes 0-99 announces 100.
  out += std::to_string(contentLength.value_or(body.size()));
  out += "\r\nAccept-Ranges: bytes\r\n";
  out += extraHeaders;
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  // A HEAD answer may hold a body, such as "not found" and its newline: those 10 bytes are
  // announced above but not sent.
  if (!headOnly) out += body;
  return out;
}

}  // namespace hotlaunch::tools
