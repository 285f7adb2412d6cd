/*
 * Opens one verified TLS websocket to the gateway and runs request and reply exchanges on it, one
 * at a time. `connect_signaling` hands out a client once name lookup, TCP, TLS and the websocket
 * upgrade have succeeded under one deadline. `signaling_request` and `close_signaling_session`
 * both go through `exchange`, which has the signed envelope built on the blocking pool, writes it,
 * reads one message and turns it into a response or a failure. `retire_signaling` works against a
 * running `exchange` through `in_exchange_`, `idle_` and `cancel_`: it waits for it or cuts it
 * short, then sends the close.
 */
#include "remote/signaling/client.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include "platform/process_end.h"
#include "remote/signaling/gateway.h"

namespace kestrane::remote {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

using FK = ConnectionFailure::Kind;

// `ws` is constructed from `tls`, so `tls` must stay declared before it: members are built in that
// order and destroyed in reverse.
struct SignalingClient::Stream {
  explicit Stream(const Executor& executor) : tls(ssl::context::tls_client), ws(executor, tls) {}
  ssl::context tls;
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
  beast::flat_buffer buffer;
};

// Defined here because `Stream` is complete in this file but not in the header, and the
// `unique_ptr` needs the complete type to delete it.
SignalingClient::~SignalingClient() = default;

namespace {

// The longest a closing window gives the gateway to answer a session's close.
constexpr std::chrono::milliseconds kEndingClose{250};

std::unexpected<ConnectionFailure> failure(FK kind) { return std::unexpected(ConnectionFailure::of(kind)); }

std::atomic<std::uint64_t> g_misuses{0};

// Uses the monotonic clock, so a change of the system time does not distort it; part milliseconds
// are cut off, 1.9 ms giving 1.
std::uint64_t elapsed_ms(Instant since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
}

// The certificate must chain to a trusted root and name the gateway: its host name
// (also sent as SNI) or, for an address, that address.
bool prepare_tls(SignalingClient::Stream& stream, const GatewayTarget& target,
                 const std::optional<std::filesystem::path>& extra_ca) {
  boost::system::error_code ec;
  stream.tls.set_default_verify_paths(ec);
  if (extra_ca) {
    // Adds to the roots loaded above and does not replace them. A file that cannot be loaded fails
    // the connect.
    stream.tls.load_verify_file(extra_ca->string(), ec);
    if (ec) return false;
  }
  stream.tls.set_verify_mode(ssl::verify_peer);
  SSL* handle = stream.ws.next_layer().native_handle();
  // SNI carries host names, not addresses, so for an address no SNI is sent and the certificate
  // must list that address itself.
  if (target.host_is_address) {
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str()) != 1) return false;
  } else {
    if (SSL_set_tlsext_host_name(handle, target.host.c_str()) != 1) return false;
    if (SSL_set1_host(handle, target.host.c_str()) != 1) return false;
  }
  // The SSL handle took its verify mode from the context when `Stream` was constructed, before the
  // mode was set on the context above. Without this call the client handshake would go on despite
  // a certificate that fails verification.
  SSL_set_verify(handle, SSL_VERIFY_PEER, nullptr);
  return true;
}

std::string session_tag(const ExchangeRequest& request, const ExchangeResponse& response, bool& write_line) {
  write_line = true;
  return std::visit(
      [&](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, OfferResponse> || std::is_same_v<R, AnswerResponse> ||
                      std::is_same_v<R, RenewedResponse>) {
          return trace_fingerprint(r.grant.session_id);
        } else if constexpr (std::is_same_v<R, WaitingResponse>) {
          // A waiting reply to one of these requests can come back again and again while nothing
          // has changed, so it gets no trace line. A waiting reply to another kind of request is
          // still traced, with an empty session if it names none.
          if (std::holds_alternative<PollRequest>(request) || std::holds_alternative<PendingRequest>(request) ||
              std::holds_alternative<PendingDeviceRequest>(request)) {
            write_line = false;
            return {};
          }
          return r.session_id ? trace_fingerprint(*r.session_id) : std::string();
        } else {
          return {};
        }
      },
      response);
}

}  // namespace

ConnectionFailure signaling_failure_for_status(std::size_t kind, std::uint16_t status,
                                               const std::optional<std::string>& error) {
  // These repeat the order of the alternatives in `ExchangeRequest`, because `exchange` passes
  // `request.index()`. Reordering the variant would shift the meanings here without a compile
  // error.
  constexpr std::size_t lookup = 0, offer = 1, pending = 2, pending_device = 3, answer = 4, poll = 5, renew = 6,
                        close = 7;
  if (status == 403 && error == "missing_scope") return ConnectionFailure::of(FK::MissingScope);
  if (status == 429 && error == "capacity") return ConnectionFailure::of(FK::Capacity);
  // What is gone depends on the request: `not_found` for a poll (5) gives SessionGone, for an
  // offer (1) WorkspaceGone. For a renewal (6) it falls through to `refused(404)`, as does a 404
  // without an error code, since an empty optional equals no string.
  if (status == 404 && error == "not_found") {
    if (kind == lookup || kind == offer || kind == pending) return ConnectionFailure::of(FK::WorkspaceGone);
    if (kind == answer || kind == poll || kind == close) return ConnectionFailure::of(FK::SessionGone);
    (void)pending_device;
    (void)renew;
  }
  return ConnectionFailure::refused(status);
}

Task<std::expected<std::unique_ptr<SignalingClient>, ConnectionFailure>> connect_signaling(
    SignalingSettings settings, std::shared_ptr<const HostBinding> binding) {
  auto target = check_gateway_address(settings.gateway_address);
  if (!target) co_return failure(FK::InvalidResponse);
  if (!binding || !binding->sign_in || !binding->sign_in->signed_in()) co_return failure(FK::Unauthorized);
  std::unique_ptr<SignalingClient> client(new SignalingClient());
  client->trace_ = new_connection_trace();
  trace_event(*client->trace_, "gateway_connect_start");
  const Executor executor = co_await asio::this_coro::executor;
  client->stream_ = std::make_unique<SignalingClient::Stream>(executor);
  auto& stream = *client->stream_;
  if (!prepare_tls(stream, *target, settings.extra_ca_file)) co_return failure(FK::GatewayUnavailable);

  // One instant for lookup, TCP, TLS and upgrade together, not a limit for each. With a limit of
  // 10 s, a lookup that took 3 s leaves 7 s for the rest.
  const Instant deadline = std::chrono::steady_clock::now() + settings.timings.connect;
  boost::system::error_code ec;
  // The resolver has no time limit of its own: a timer cancels it.
  auto resolver = std::make_shared<tcp::resolver>(executor);
  auto guard = std::make_shared<asio::steady_timer>(executor, deadline);
  // The handler holds the resolver by shared pointer because it can still run after this coroutine
  // has gone on. Cancelling the timer runs it with an error, and then it leaves the resolver
  // alone.
  guard->async_wait([resolver](boost::system::error_code e) {
    if (!e) resolver->cancel();
  });
  auto endpoints = co_await resolver->async_resolve(target->host, target->port, asio::redirect_error(asio::use_awaitable, ec));
  guard->cancel();
  if (ec) co_return failure(FK::GatewayUnavailable);

  auto& tcp_layer = beast::get_lowest_layer(stream.ws);
  tcp_layer.expires_at(deadline);
  co_await tcp_layer.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failure(FK::GatewayUnavailable);
  tcp_layer.expires_at(deadline);
  co_await stream.ws.next_layer().async_handshake(ssl::stream_base::client,
                                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failure(FK::GatewayUnavailable);
  stream.ws.read_message_max(kMaxIncomingMessage);
  stream.ws.write_buffer_bytes(131072);
  // Each envelope goes out as a single websocket frame and is not split by the size of the write
  // buffer.
  stream.ws.auto_fragment(false);
  // Puts back the brackets an IPv6 address needs and leaves out the default port: host `::1` with
  // port 8443 gives `[::1]:8443`, a named host with port 443 just its name.
  const std::string host_header =
      (target->host.find(':') != std::string::npos ? "[" + target->host + "]" : target->host) +
      (target->port == "443" ? std::string() : ":" + target->port);
  tcp_layer.expires_at(deadline);
  co_await stream.ws.async_handshake(host_header, std::string(kGatewayPath),
                                     asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return failure(FK::GatewayUnavailable);
  // The connect deadline must not carry over into the exchanges, which set their own before each
  // write and read.
  tcp_layer.expires_never();
  trace_event(*client->trace_, "gateway_connected");
  client->settings_ = std::move(settings);
  client->binding_ = std::move(binding);
  co_return std::move(client);
}

// One exchange; every wait also ends at `overall`.
Task<std::expected<ExchangeResponse, ConnectionFailure>> exchange(SignalingClient& client, ExchangeRequest request,
                                                                  Instant overall) {
  const Instant started = std::chrono::steady_clock::now();
  const std::string_view name = request_trace_name(request);
  const std::size_t kind = request.index();
  // The way out for every exchange that passes the entry check below. It frees the client, wakes a
  // waiting retirement and, on any failure, marks the client broken. A plain refusal such as a 429
  // counts too: later exchanges then end with SocketClosed and send nothing.
  auto finish = [&](std::expected<ExchangeResponse, ConnectionFailure> outcome) {
    client.in_exchange_ = false;
    client.idle_.notify();
    if (!outcome) {
      client.broken_ = true;
      trace_event(*client.trace_, fmt::format("gateway operation={} elapsed_ms={} error={}", name, elapsed_ms(started),
                                              debug_form(outcome.error())));
    } else {
      bool write_line = true;
      const std::string session = session_tag(request, *outcome, write_line);
      if (write_line) {
        trace_event(*client.trace_, fmt::format("gateway operation={} elapsed_ms={} outcome=ok session={}", name,
                                                elapsed_ms(started), session));
      }
    }
    return outcome;
  };
  // Refused before it takes the websocket, and without touching the exchange in flight: once
  // retired, the attempt's exchanges interleave with the retirement's own close, which alone
  // may run (the attempt may call while that close waits for its reply).
  if (client.in_exchange_ || (client.retired_ && (!client.closing_for_retire_ || client.retire_close_started_))) {
    // Traced here and not through `finish`, which would clear `in_exchange_` while another
    // exchange still holds it and mark the client broken.
    trace_event(*client.trace_, fmt::format("gateway operation={} elapsed_ms=0 error={}", name,
                                            debug_form(ConnectionFailure::of(FK::SocketClosed))));
    co_return failure(FK::SocketClosed);
  }
  // Uses up the retirement's single pass, so the entry check turns away whatever comes later, even
  // after this close has ended.
  if (client.closing_for_retire_) client.retire_close_started_ = true;
  if (client.broken_ || !client.stream_) co_return finish(failure(FK::SocketClosed));
  // Nothing suspends between the entry check and this line, so on the client's strand two
  // exchanges cannot both get through.
  client.in_exchange_ = true;

  auto body = write_exchange_request(request);
  if (!body || body->size() > kMaxRequestBytes) co_return finish(failure(FK::InvalidResponse));
  // Stops before the counter could wrap, so an id is never used twice on one client.
  if (client.next_request_id_ == UINT64_MAX) co_return finish(failure(FK::InvalidResponse));
  const std::uint64_t id = client.next_request_id_++;

  // The envelope is built on the blocking pool: the token may need a refresh over HTTP.
  auto built = std::make_shared<Slot<std::expected<platform::SecretBytes, ConnectionFailure>>>();
  // The job owns its share of the slot and the binding, and the body text, and does not touch the
  // client: after a cancel or a passed limit it may still be running when the exchange has ended.
  asio::post(client.settings_.blocking, [built, binding = client.binding_, id, text = std::move(*body)] {
    try {
      if (!binding->sign_in) return built->set(failure(FK::Unauthorized));
      built->set(binding->sign_in->with_access_token(kExchangeTokenMargin, [&](std::string_view token) {
        return build_exchange_envelope(*binding, id, text, token);
      }));
    } catch (...) {
      // An exception still fills the slot; otherwise the loop below would wait for a result that
      // never comes.
      built->set(failure(FK::Unavailable));
    }
  });
  std::optional<std::expected<platform::SecretBytes, ConnectionFailure>> envelope;
  for (;;) {
    // Both signals are noted before the slot and the flag are checked, so a change that comes
    // between the check and the wait still ends the wait.
    auto mark = seen(built->signal());
    auto cancel = seen(client.cancel_);
    if ((envelope = built->take()) || client.cancelled_) break;
    if (!co_await wait_signal(mark, cancel, overall)) {
      // A last look, for an envelope that arrived just as the limit passed.
      envelope = built->take();
      break;
    }
  }
  // A cancel wins even over a finished envelope, so nothing is written after it.
  if (client.cancelled_) co_return finish(failure(FK::SocketClosed));
  if (!envelope) co_return finish(failure(FK::Unavailable));
  if (!*envelope) co_return finish(std::unexpected(envelope->error()));
  const platform::SecretBytes text = std::move(**envelope);
  // The limit on the body does not bound the envelope: the token, the signature and the escaping
  // of the body as a JSON string add to it.
  if (text.size() > kMaxEnvelopeBytes) co_return finish(failure(FK::InvalidResponse));

  auto& ws = client.stream_->ws;
  auto& tcp_layer = beast::get_lowest_layer(ws);
  // Counts a breach of the contract and carries on; the exchange is not refused here.
  if (client.io_busy_.exchange(true) || client.closed_.load()) g_misuses.fetch_add(1);
  struct IoDone {
    std::atomic<bool>& busy;
    // Clears the flag on every way out of the function, early returns included.
    ~IoDone() { busy = false; }
  } io_done{client.io_busy_};
  boost::system::error_code ec;
  ws.text(true);
  tcp_layer.expires_at(std::min(overall, std::chrono::steady_clock::now() + client.settings_.timings.send));
  co_await ws.async_write(asio::buffer(text.data(), text.size()), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return finish(failure(FK::SendFailed));

  // Pings and pongs are answered and skipped inside the read; they never move the deadline.
  const Instant reply_deadline = std::min(overall, std::chrono::steady_clock::now() + client.settings_.timings.reply);
  auto& buffer = client.stream_->buffer;
  buffer.clear();
  tcp_layer.expires_at(reply_deadline);
  co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
  tcp_layer.expires_never();
  if (ec == beast::error::timeout) co_return finish(failure(FK::ReplyTimeout));
  if (ec) co_return finish(failure(FK::SocketClosed));
  if (ws.got_binary()) co_return finish(failure(FK::InvalidResponse));
  const std::string reply_text = beast::buffers_to_string(buffer.data());
  buffer.clear();

  auto reply = read_signaling_reply(reply_text);
  if (!reply) co_return finish(failure(FK::InvalidResponse));
  // Exchanges are sequential, so the one acceptable reply is the one that repeats the id just
  // sent.
  if (reply->request_id != id) co_return finish(failure(FK::Unauthorized));
  // The user may have signed out while the reply was on its way; its content is then dropped
  // unread.
  if (!client.binding_->sign_in->signed_in()) co_return finish(failure(FK::Unauthorized));
  if (reply->status != 200) {
    co_return finish(std::unexpected(signaling_failure_for_status(kind, reply->status, reply_error_code(reply->body))));
  }
  auto response = read_exchange_response(std::move(reply->body));
  if (!response) co_return finish(failure(FK::InvalidResponse));
  co_return finish(std::move(*response));
}

Task<std::expected<ExchangeResponse, ConnectionFailure>> signaling_request(SignalingClient& client,
                                                                           ExchangeRequest request) {
  return exchange(client, std::move(request), far_future());
}

Task<void> close_signaling_session(SignalingClient& client) {
  // Taken out before the first suspension, so a second call finds no session and sends no second
  // close.
  auto session = std::exchange(client.current_session, std::nullopt);
  if (!session) co_return;
  // A closing window sends its close but does not wait out a gateway that is slow to
  // answer it: the session then expires on the gateway's side.
  const auto limit = platform::process_ending()
                         ? std::min<std::chrono::milliseconds>(client.settings_.timings.close, kEndingClose)
                         : client.settings_.timings.close;
  // Covers building the envelope, the write and the reply together. In an ending process a close
  // limit of 2 s shrinks to 250 ms, while one of 100 ms stays.
  const Instant overall = std::chrono::steady_clock::now() + limit;
  ExchangeRequest close = CloseRequest{std::move(*session)};
  (void)co_await exchange(client, std::move(close), overall);
  client.closed_ = true;
}

Task<void> retire_signaling(SignalingClient& client) {
  // Set before the first wait, so the attempt cannot start another exchange while this one is
  // being waited for.
  client.retired_ = true;
  const Instant limit = std::chrono::steady_clock::now() + client.settings_.timings.close;
  while (client.in_exchange_) {
    auto idle = seen(client.idle_);
    if (!client.in_exchange_) break;
    if (co_await wait_signal(idle, limit)) continue;
    // Past the limit: the exchange ends now, and the session stays with the service.
    client.cancelled_ = true;
    // The signal ends a wait for the envelope, and cancelling the socket ends a pending write or
    // read; the exchange may be at either point.
    client.cancel_.notify();
    if (client.stream_) beast::get_lowest_layer(client.stream_->ws).cancel();
    // No limit here: the exchange holds a reference to the client, so the retirement must not go
    // on until `finish` has run.
    while (client.in_exchange_) {
      idle = seen(client.idle_);
      if (!client.in_exchange_) break;
      co_await wait_signal(idle, far_future());
    }
    // With no session left, `close_signaling_session` below returns at once and sends nothing.
    client.current_session.reset();
  }
  client.closing_for_retire_ = true;
  co_await close_signaling_session(client);
  client.closing_for_retire_ = false;
  // Set here as well because `close_signaling_session` returns before setting it when there was no
  // session.
  client.closed_ = true;
}

std::uint64_t signaling_misuses() { return g_misuses.load(); }

}  // namespace kestrane::remote
