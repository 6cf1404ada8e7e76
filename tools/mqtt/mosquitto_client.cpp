/*
 * Wraps one libmosquitto handle for one broker connection and turns the library's C callbacks into
 * calls on a ConnectionEvents object. The constructor sets credentials, TLS and the will first,
 * because the connect packet that Connect sends carries the credentials and the will. After that
 * the caller runs Loop over and over, and the broker's answer and incoming messages arrive inside
 * those calls. Failures during setup throw, while later calls report theirs through the return
 * value.
 */
#include "mosquitto_client.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace rackfs::mqtt {

MosquittoLibrary::MosquittoLibrary() {
  mosquitto_lib_init();
}

MosquittoLibrary::~MosquittoLibrary() {
  mosquitto_lib_cleanup();
}

void MosquittoClient::Deleter::operator()(mosquitto* handle) const {
  mosquitto_destroy(handle);
}

namespace {

// The cast back from void* is valid because the constructor hands mosquitto_new a pointer of
// exactly this type.
ConnectionEvents& EventsOf(void* userdata) {
  return *static_cast<ConnectionEvents*>(userdata);
}

void Check(int code, const std::string& what) {
  if (code != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error(what + ": " + MosquittoClient::ErrorText(code));
  }
}

}  // namespace

MosquittoClient::MosquittoClient(const ConnectSettings& settings, ConnectionEvents& events)
    : settings_(settings) {
  // The handle keeps the address of events, so that object must outlive the client. The argument
  // true asks for a clean session: the broker keeps no subscriptions from an earlier connection,
  // and they have to be made again after each connect.
  handle_.reset(mosquitto_new(settings.ClientId.c_str(), true, &events));
  if (!handle_) throw std::runtime_error(std::string("cannot make a client: ") + strerror(errno));
  mosquitto* mosq = handle_.get();
  Check(mosquitto_threaded_set(mosq, true), "cannot make a client");
  // The bridge waits for nothing: a publish is queued and the loop sends it,
  // without a bound on what may wait there while the broker is slow.
  mosquitto_max_inflight_messages_set(mosq, 0);
  mosquitto_connect_callback_set(
      mosq, [](mosquitto*, void* userdata, int code) { EventsOf(userdata).Connected(code); });
  mosquitto_message_callback_set(
      mosq, [](mosquitto*, void* userdata, const mosquitto_message* message) {
        // libmosquitto frees the message after the callback, so its text is copied here; the
        // payload is copied by length, as it may hold zero bytes.
        ReceivedMessage received;
        received.Topic = message->topic != nullptr ? message->topic : "";
        if (message->payload != nullptr && message->payloadlen > 0) {
          received.Payload.assign(static_cast<const char*>(message->payload),
                                  static_cast<size_t>(message->payloadlen));
        }
        received.Retained = message->retain;
        EventsOf(userdata).Received(received);
      });
  if (!settings.Username.empty()) {
    Check(mosquitto_username_pw_set(mosq, settings.Username.c_str(),
                                    settings.Password ? settings.Password->c_str() : nullptr),
          "cannot set the user name");
  }
  if (settings.Tls) {
    const TlsSettings& tls = *settings.Tls;
    if (tls.CaFile.empty()) {
      Check(mosquitto_int_option(mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1),
            "cannot use the system's CA certificates");
    }
    if (!tls.CaFile.empty() || !tls.CertFile.empty()) {
      Check(mosquitto_tls_set(mosq, tls.CaFile.empty() ? nullptr : tls.CaFile.c_str(), nullptr,
                              tls.CertFile.empty() ? nullptr : tls.CertFile.c_str(),
                              tls.KeyFile.empty() ? nullptr : tls.KeyFile.c_str(), nullptr),
            "cannot use the TLS files");
    }
  }
  Check(mosquitto_will_set(mosq, settings.WillTopic.c_str(),
                           static_cast<int>(settings.WillPayload.size()),
                           settings.WillPayload.data(), 1, true),
        "cannot set the will");
}

MosquittoClient::~MosquittoClient() = default;

// Success here does not mean that the broker accepted the client; that answer comes through
// Connected during a later Loop.
int MosquittoClient::Connect() {
  return mosquitto_connect(handle_.get(), settings_.Host.c_str(), settings_.Port,
                           settings_.KeepAliveSeconds);
}

int MosquittoClient::Loop(int timeoutMs) {
  return mosquitto_loop(handle_.get(), timeoutMs, 1);
}

bool MosquittoClient::Publish(const std::string& topic, const std::string& payload, bool retain) {
  return mosquitto_publish(handle_.get(), nullptr, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

bool MosquittoClient::Subscribe(const std::string& pattern) {
  return mosquitto_subscribe(handle_.get(), nullptr, pattern.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

void MosquittoClient::Disconnect() {
  mosquitto_disconnect(handle_.get());
}

bool MosquittoClient::HasPendingOutput() const {
  return mosquitto_want_write(handle_.get());
}

std::string MosquittoClient::ErrorText(int code) {
  // errno holds the cause only until another call changes it, so this has to run straight after
  // the failed call.
  if (code == MOSQ_ERR_ERRNO) return strerror(errno);
  return mosquitto_strerror(code);
}

std::string MosquittoClient::RefusalText(int code) {
  // The broker's codes are a separate series from the library's: 5 is "not authorised" here but
  // "connection refused" among the MOSQ_ERR values.
  return mosquitto_connack_string(code);
}

}  // namespace rackfs::mqtt
