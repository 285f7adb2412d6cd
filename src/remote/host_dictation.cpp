/*
 * Adapts a per-connection dictation session to the interface the connection server calls: messages
 * and polls go to the session, while capabilities come from the service both share.
 */
#include "remote/host_dictation.h"

#include "dictation/peer.h"

namespace kestrane::remote {
namespace {

class PeerDictationHost final : public sync::DictationHost {
 public:
  PeerDictationHost(const std::string& workspace, std::shared_ptr<dictation::DictationService> service)
      : service_(service), session_(workspace, std::move(service)) {}

  json::Value capabilities() override { return dictation::dictation_capabilities(*service_); }
  std::optional<json::Value> handle_message(std::string_view text) override {
    return session_.handle_dictation_packet(text);
  }
  std::optional<json::Value> poll() override { return session_.poll_dictation_progress(); }
  bool busy() const override { return !session_.idle(); }

 private:
  // Must stay declared before `session_`: members initialize in this order, so the pointer is
  // copied here before the constructor moves it into the session; swapped, this copy would be
  // null.
  std::shared_ptr<dictation::DictationService> service_;
  dictation::DictationPeerSession session_;
};

}  // namespace

sync::DictationHostFactory peer_dictation_hosts(std::function<std::shared_ptr<dictation::DictationService>()> service) {
  return [service = std::move(service)](const std::string& workspace) -> std::unique_ptr<sync::DictationHost> {
    // Asked anew for each connection, so a null result affects that connection only; an empty
    // `service` function counts as null too.
    std::shared_ptr<dictation::DictationService> s = service ? service() : nullptr;
    if (!s) return sync::unavailable_dictation_host(workspace);
    return std::make_unique<PeerDictationHost>(workspace, std::move(s));
  };
}

}  // namespace kestrane::remote
