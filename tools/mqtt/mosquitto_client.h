#pragma once

#include <memory>
#include <optional>
#include <string>

struct mosquitto;

namespace rackfs::mqtt {

// The library's global state, set up once for the process while this lives.
class MosquittoLibrary {
 public:
  MosquittoLibrary();
  ~MosquittoLibrary();
  MosquittoLibrary(const MosquittoLibrary&) = delete;
  MosquittoLibrary& operator=(const MosquittoLibrary&) = delete;
};

struct TlsSettings {
  std::string CaFile;  // empty: the system's CAs
  std::string CertFile;
  std::string KeyFile;
};

struct ConnectSettings {
  std::string Host;
  int Port = 1883;
  std::string ClientId;
  std::string Username;                 // empty: none
  std::optional<std::string> Password;  // only with a user name
  std::optional<TlsSettings> Tls;
  std::string WillTopic;
  std::string WillPayload;
  int KeepAliveSeconds = 15;
};

struct ReceivedMessage {
  std::string Topic;
  std::string Payload;
  bool Retained = false;
};

// What the client reports, on the thread that runs `Loop`.
class ConnectionEvents {
 public:
  virtual ~ConnectionEvents() = default;
  // The broker's answer to the connect: 0 accepted, else its refusal code.
  virtual void Connected(int code) = 0;
  virtual void Received(const ReceivedMessage& message) = 0;
};

// One libmosquitto handle, made for one connection and destroyed after it:
// a handle is never connected again after its connection failed, since
// libmosquitto 2.0 does not recover every handle from every failure.
// Publish and Subscribe may be called from any thread while another runs
// Loop; the handle is marked threaded so that they only queue, and the loop
// thread does every write.
class MosquittoClient {
 public:
  // Throws std::runtime_error when the handle cannot be made or configured
  // (such as a certificate file that cannot be read).
  MosquittoClient(const ConnectSettings& settings, ConnectionEvents& events);
  ~MosquittoClient();
  MosquittoClient(const MosquittoClient&) = delete;
  MosquittoClient& operator=(const MosquittoClient&) = delete;

  // The TCP (and TLS) connection, and the connect packet: a libmosquitto
  // result code (0 is success), which ErrorText explains.
  int Connect();
  // Handles traffic for up to timeoutMs; a result other than 0 means the
  // connection is over.
  int Loop(int timeoutMs);
  // QoS 1. False when libmosquitto refused to queue it.
  bool Publish(const std::string& topic, const std::string& payload, bool retain);
  bool Subscribe(const std::string& pattern);
  // Asks for a clean end after what is queued.
  void Disconnect();
  // Messages of QoS 1 and 2 sent and not yet acknowledged (or not yet sent).
  bool HasPendingOutput() const;

  static std::string ErrorText(int code);
  static std::string RefusalText(int code);

 private:
  struct Deleter {
    void operator()(mosquitto* handle) const;
  };
  std::unique_ptr<mosquitto, Deleter> handle_;
  ConnectSettings settings_;
};

}  // namespace rackfs::mqtt
