// Small blocking HTTP/1.0 client for the program's few outgoing requests: one
// object per exchange, one request per connection, the whole body in memory.
#pragma once

#include "net/StreamWrap1.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TTcpBlockingSocket;

// The parts of an address as SplitUrl finds them.
struct TUrlParts {
  std::string Protocol = "http";
  std::string User;
  std::string Password;
  std::string Host;
  std::string Port = "80";
  std::string Path;    // "/" + path, without the query
  std::string Query;   // after the first "?", without it
  std::string Target;  // "/" + path and query: what the request line carries
};

// Splits "proto://user:pass@host:port/path?query"; every part is optional.
// Protocol defaults to "http" and port to "80" ("443" for https, "21" for ftp);
// an empty host becomes "localhost".
TUrlParts SplitUrl(std::string_view url);

// 1-based position of pattern in text, 0 when absent; "?" in the pattern
// matches any one character, everything else matches exactly (letter case too).
int PosWild(std::string_view pattern, std::string_view text);

// Base of the network clients: where to connect and for how long to wait.
class TNetClient {
 public:
  virtual ~TNetClient() = default;

  std::string IPInterface = "0.0.0.0";  // local interface to bind
  std::string TargetHost = "127.0.0.1";
  std::string TargetPort = "0";
  int Timeout = 5000;  // milliseconds
  std::string UserName;
  std::string Password;
};

enum class TTransferMode { UntilClose, ByLength, Chunked };

// One thread uses a client at a time; every call blocks until the exchange is
// over or has failed.
class THttpClient : public TNetClient {
 public:
  THttpClient();
  ~THttpClient() override;
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // Performs one exchange. True when a response arrived and its body was read
  // completely, whatever its status code; false when there was no connection,
  // a send failed, no status line arrived, the body was cut off or timed out,
  // or it would exceed ClientLimits::kMaxBodyBytes.
  bool Request(std::string_view method, std::string_view url);

  // Before Request: the caller's extra header lines. After: the response's
  // status line, header lines and the empty line that ended them (after a
  // failure before any answer: the request header block that was built).
  std::vector<std::string> HeaderLines;
  // Before Request: the request body. After: the response body, at its start.
  TMemoryStream Body;
  // name=value pairs from the responses' cookie lines, sent with later requests.
  std::vector<std::string> CookieValues;

  std::string ContentType = "text/html";
  std::string ProtocolVersion = "1.0";
  bool KeepConnection = true;
  std::string AgentName = "Mozilla/4.0 (compatible; Mirelo)";
  bool AddPortToHost = true;

  int StatusCode = 0;
  std::string StatusText;

  // Limit of every wait for response data, in milliseconds (90 s by default).
  int ReceiveTimeout() const { return Timeout; }
  void SetReceiveTimeout(int ms) { Timeout = ms; }
  TTransferMode TransferMode() const { return transferMode_; }
  TTcpBlockingSocket& Socket() { return *socket_; }

  // Puts the request's own header lines above the caller's in HeaderLines
  // (request line, Host, ..., User-Agent, Content-Type, Content-Length), ends
  // them with an empty line and returns the block as it goes on the wire.
  std::string BuildRequestHeader(std::string_view method, const TUrlParts& url);

 private:
  void DecodeStatusLine(const std::string& line);
  bool ReadBody();
  void TakeCookies();

  std::unique_ptr<TTcpBlockingSocket> socket_;
  TTransferMode transferMode_ = TTransferMode::UntilClose;
  long long contentLength_ = -1;
  bool tooLarge_ = false;
};

// GETs url with a default client and, when the request succeeds, puts the
// response body into lines (line ends CR, LF or CR LF). The list is left
// untouched after a failure.
bool FetchLines(std::string_view url, std::vector<std::string>& lines);
