// The system keyring backend of the vault: the freedesktop Secret Service through
// libsecret's synchronous calls. libsecret always speaks on this process's session bus
// (GLib's shared connection, found from the process environment), so the probe resolves
// the bus the same way, never by autolaunch, and a place whose environment names another
// bus (or none) does not get the keyring.
//
// No call prompts. libsecret prompts only to unlock or to create a collection, and this
// file does neither: the default collection is looked up without creating it, its Locked
// property is read, and items are searched without unlocking. A hung provider would hold a
// synchronous call for about 50 s (two D-Bus time-outs), so every call carries a
// GCancellable that a watchdog thread cancels at the deadline.

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/credential_vault.h"
#include "platform/vault_backends.h"

namespace kestrane::platform {

namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";

const SecretSchema kSchema = {
    "org.vantorell.Kestrane.Credential",
    SECRET_SCHEMA_NONE,
    {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

template <class T>
struct GObjectRef {
    T* p = nullptr;
    GObjectRef() = default;
    explicit GObjectRef(T* value) : p(value) {}
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
    ~GObjectRef() {
        if (p) g_object_unref(p);
    }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

struct ErrorRef {
    GError* e = nullptr;
    ~ErrorRef() { clear(); }
    void clear() {
        if (e) g_error_free(e);
        e = nullptr;
    }
    GError** out() {
        clear();
        return &e;
    }
};

struct ItemList {
    GList* list = nullptr;
    ~ItemList() { g_list_free_full(list, g_object_unref); }
};

struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    std::string target;
    explicit Attributes(std::string_view t) : target(t) {
        g_hash_table_insert(table, const_cast<char*>("target"), target.data());
    }
    ~Attributes() { g_hash_table_unref(table); }
};

// Cancels the armed call's GCancellable once its deadline passes.
class Watchdog {
public:
    Watchdog() {
        auto started = start_named_thread("vault-deadline", [this] { loop(); });
        if (started) thread_ = std::move(*started);
    }
    ~Watchdog() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    bool running() const { return thread_.joinable(); }

    void arm(GCancellable* cancellable, std::chrono::milliseconds deadline) {
        {
            std::lock_guard lock(mutex_);
            armed_ = G_CANCELLABLE(g_object_ref(cancellable));
            deadline_ = std::chrono::steady_clock::now() + deadline;
            fired_ = false;
        }
        wake_.notify_all();
    }
    // True when the deadline cancelled the call.
    bool disarm() {
        std::lock_guard lock(mutex_);
        if (armed_) g_object_unref(armed_);
        armed_ = nullptr;
        return fired_;
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (!armed_ || fired_) {
                wake_.wait(lock);
                continue;
            }
            if (std::chrono::steady_clock::now() < deadline_) {
                wake_.wait_until(lock, deadline_);
                continue;
            }
            fired_ = true;
            GCancellable* target = G_CANCELLABLE(g_object_ref(armed_));
            lock.unlock();
            g_cancellable_cancel(target);
            g_object_unref(target);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    GCancellable* armed_ = nullptr;
    std::chrono::steady_clock::time_point deadline_{};
    bool fired_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// One call's cancellable, armed for the vault's deadline while it lives.
class Call {
public:
    Call(Watchdog& watchdog, std::chrono::milliseconds deadline)
        : watchdog_(watchdog), cancellable_(g_cancellable_new()) {
        watchdog_.arm(cancellable_.get(), deadline);
    }
    ~Call() { finish(); }
    GCancellable* cancellable() const { return cancellable_.get(); }
    bool timed_out() {
        finish();
        return fired_;
    }

private:
    void finish() {
        if (!done_) fired_ = watchdog_.disarm();
        done_ = true;
    }
    Watchdog& watchdog_;
    GObjectRef<GCancellable> cancellable_;
    bool done_ = false;
    bool fired_ = false;
};

enum class Step { Connect, Collection, Item };

VaultOutcome classify(const GError* error, Call& call, Step step) {
    if (call.timed_out()) return VaultOutcome::TimedOut;
    if (!error) return VaultOutcome::Unavailable;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        return VaultOutcome::TimedOut;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return VaultOutcome::Locked;
    // The default alias names a collection that does not exist (a fresh gnome-keyring
    // without a login keyring): creating it would prompt, so it counts as locked.
    if (step == Step::Collection &&
        (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT) ||
         g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT)))
        return VaultOutcome::Locked;
    return VaultOutcome::Unavailable;
}

// The session bus address as GLib finds it: DBUS_SESSION_BUS_ADDRESS, else the socket
// $XDG_RUNTIME_DIR/bus. GLib would next try to autolaunch a bus; that is never wanted.
std::optional<std::string> bus_address_of(const char* variable, const char* runtime_dir) {
    if (variable && *variable) return std::string(variable);
    if (!runtime_dir || runtime_dir[0] != '/') return std::nullopt;
    std::filesystem::path socket = std::filesystem::path(runtime_dir) / "bus";
    std::error_code ec;
    if (std::filesystem::symlink_status(socket, ec).type() != std::filesystem::file_type::socket)
        return std::nullopt;
    gchar* escaped = g_dbus_address_escape_value(socket.c_str());
    std::string address = std::string("unix:path=") + escaped;
    g_free(escaped);
    return address;
}

// The bus this place may use: the one its environment names, when that is this
// process's own session bus.
std::optional<std::string> session_bus_address(const VaultPlace& place) {
    auto named = bus_address_of(place.bus_address ? place.bus_address->c_str() : nullptr,
                                place.runtime_dir ? place.runtime_dir->c_str() : nullptr);
    auto own = bus_address_of(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"));
    if (!named || named != own) return std::nullopt;
    return named;
}

struct PendingConnection {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    bool abandoned = false;
    GDBusConnection* connection = nullptr;
};

// GLib's shared session bus connection, within the deadline. GDBus sends the bus's Hello
// without a cancellable and waits its 25 s default for the answer, so the connection is
// made on a thread of its own; one that is late is left to finish and drop what it made.
GDBusConnection* connect_bounded(std::chrono::milliseconds deadline, bool& late) {
    auto pending = std::make_shared<PendingConnection>();
    auto started = start_named_thread("vault-connect", [pending] {
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (error) g_error_free(error);
        // The shared connection ends the process when the bus goes away unless told
        // otherwise; a keyring that vanishes is a failed call, not an exit.
        if (connection) g_dbus_connection_set_exit_on_close(connection, FALSE);
        std::lock_guard lock(pending->mutex);
        if (pending->abandoned) {
            if (connection) g_object_unref(connection);
            return;
        }
        pending->connection = connection;
        pending->done = true;
        pending->done_signal.notify_all();
    });
    if (!started) return nullptr;
    started->detach();
    std::unique_lock lock(pending->mutex);
    if (!pending->done_signal.wait_for(lock, deadline, [&] { return pending->done; })) {
        pending->abandoned = true;
        late = true;
        return nullptr;
    }
    return pending->connection;
}

class KeyringVault final : public SecretVault {
public:
    explicit KeyringVault(VaultPlace place) : place_(std::move(place)) {}
    ~KeyringVault() override { drop_connection(); }

    VaultBackend backend() const override { return VaultBackend::SystemKeyring; }

    KeyringProbe probe() {
        std::lock_guard guard(mutex_);
        if (!watchdog_.running()) return KeyringProbe::NoBus;
        Call call(watchdog_, place_.deadline);
        if (connect(call) != VaultOutcome::Found) return KeyringProbe::NoBus;
        if (name_answers(call, "NameHasOwner") || name_answers(call, "ListActivatableNames"))
            return KeyringProbe::Answered;
        return KeyringProbe::NoProvider;
    }

    VaultRead read(std::string_view target) override {
        if (!valid_vault_target(target)) return {VaultOutcome::Unavailable, {}};
        VaultRead result;
        result.outcome = run([&](Call& call, SecretCollection* collection) {
            return read_item(call, collection, target, result.blob);
        });
        return result;
    }

    VaultOutcome write(std::string_view target, std::string_view blob) override {
        if (!valid_vault_target(target) || !valid_vault_blob(blob)) return VaultOutcome::Unavailable;
        return run([&](Call& call, SecretCollection* collection) {
            Attributes attributes(target);
            SecretValue* value = secret_value_new(blob.data(), static_cast<gssize>(blob.size()),
                                                  "application/octet-stream");
            ErrorRef error;
            SecretItem* item = secret_item_create_sync(collection, &kSchema, attributes.table,
                                                       attributes.target.c_str(), value,
                                                       SECRET_ITEM_CREATE_REPLACE, call.cancellable(), error.out());
            secret_value_unref(value);
            if (!item) return classify(error.e, call, Step::Item);
            g_object_unref(item);
            return VaultOutcome::Found;
        });
    }

    VaultOutcome remove(std::string_view target) override {
        if (!valid_vault_target(target)) return VaultOutcome::Unavailable;
        return run([&](Call& call, SecretCollection* collection) {
            ItemList items;
            if (auto found = search(call, collection, target, items); found != VaultOutcome::Found) return found;
            for (GList* l = items.list; l; l = l->next) {
                ErrorRef error;
                if (!secret_item_delete_sync(SECRET_ITEM(l->data), call.cancellable(), error.out()))
                    return classify(error.e, call, Step::Item);
            }
            return VaultOutcome::Found;
        });
    }

private:
    // Runs one operation on the default collection, checked first for being there and
    // unlocked. A cached service that fails is dropped and the operation runs once more on
    // a fresh one: the provider may have been replaced since (its session is then gone).
    template <class Operation>
    VaultOutcome run(Operation&& operation) {
        std::lock_guard guard(mutex_);
        if (!watchdog_.running()) return VaultOutcome::Unavailable;
        for (int attempt = 0;; ++attempt) {
            bool reused = service_ != nullptr;
            Call call(watchdog_, place_.deadline);
            VaultOutcome outcome = with_collection(call, operation);
            if (outcome != VaultOutcome::Unavailable || !reused || attempt > 0) return outcome;
            drop_connection();
        }
    }

    template <class Operation>
    VaultOutcome with_collection(Call& call, Operation& operation) {
        if (auto ready = ensure_service(call); ready != VaultOutcome::Found) return ready;
        ErrorRef error;
        GObjectRef<SecretCollection> collection(secret_collection_for_alias_sync(
            service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, call.cancellable(), error.out()));
        if (!collection) return error.e ? classify(error.e, call, Step::Collection) : VaultOutcome::Locked;
        if (secret_collection_get_locked(collection.get())) return VaultOutcome::Locked;
        VaultOutcome outcome = operation(call, collection.get());
        if (call.timed_out()) return VaultOutcome::TimedOut;
        return outcome;
    }

    VaultOutcome search(Call& call, SecretCollection* collection, std::string_view target, ItemList& items) {
        Attributes attributes(target);
        ErrorRef error;
        items.list = secret_collection_search_sync(collection, &kSchema, attributes.table, SECRET_SEARCH_ALL,
                                                   call.cancellable(), error.out());
        if (error.e) return classify(error.e, call, Step::Item);
        if (!items.list) return VaultOutcome::Missing;
        for (GList* l = items.list; l; l = l->next)
            if (secret_item_get_locked(SECRET_ITEM(l->data))) return VaultOutcome::Locked;
        return VaultOutcome::Found;
    }

    VaultOutcome read_item(Call& call, SecretCollection* collection, std::string_view target, SecretBytes& blob) {
        ItemList items;
        if (auto found = search(call, collection, target, items); found != VaultOutcome::Found) return found;
        SecretItem* item = SECRET_ITEM(items.list->data);
        ErrorRef error;
        if (!secret_item_load_secret_sync(item, call.cancellable(), error.out()))
            return classify(error.e, call, Step::Item);
        SecretValue* value = secret_item_get_secret(item);
        if (!value) return VaultOutcome::Unavailable;
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        blob.assign(std::string_view(bytes, length));
        secret_value_unref(value);
        return VaultOutcome::Found;
    }

    VaultOutcome connect(Call& call) {
        if (connection_ && !g_dbus_connection_is_closed(connection_)) return VaultOutcome::Found;
        drop_connection();
        if (!session_bus_address(place_)) return VaultOutcome::Unavailable;
        bool late = false;
        connection_ = connect_bounded(place_.deadline, late);
        if (late) return VaultOutcome::TimedOut;
        if (!connection_) return call.timed_out() ? VaultOutcome::TimedOut : VaultOutcome::Unavailable;
        return VaultOutcome::Found;
    }

    VaultOutcome ensure_service(Call& call) {
        if (service_) return VaultOutcome::Found;
        if (auto connected = connect(call); connected != VaultOutcome::Found) return connected;
        // A service object of this vault's own (not libsecret's shared one), with a session
        // opened for transferring secrets, so a replaced provider means a fresh object.
        ErrorRef error;
        service_ = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                            call.cancellable(), error.out());
        if (!service_) return classify(error.e, call, Step::Connect);
        g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service_), static_cast<gint>(place_.deadline.count()));
        return VaultOutcome::Found;
    }

    bool name_answers(Call& call, const char* method) {
        bool has_owner = std::string_view(method) == "NameHasOwner";
        ErrorRef error;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
            has_owner ? g_variant_new("(s)", kServiceName) : nullptr,
            has_owner ? G_VARIANT_TYPE("(b)") : G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
            static_cast<gint>(place_.deadline.count()), call.cancellable(), error.out());
        if (!reply) return false;
        bool answers = false;
        if (has_owner) {
            gboolean owned = FALSE;
            g_variant_get(reply, "(b)", &owned);
            answers = owned;
        } else {
            GVariant* names = g_variant_get_child_value(reply, 0);
            gsize n = 0;
            const gchar** list = g_variant_get_strv(names, &n);
            for (gsize i = 0; i < n && !answers; ++i) answers = std::string_view(list[i]) == kServiceName;
            g_free(list);
            g_variant_unref(names);
        }
        g_variant_unref(reply);
        return answers;
    }

    void drop_connection() {
        if (service_) g_object_unref(service_);
        service_ = nullptr;
        if (connection_) g_object_unref(connection_);
        connection_ = nullptr;
    }

    VaultPlace place_;
    std::mutex mutex_;
    Watchdog watchdog_;
    GDBusConnection* connection_ = nullptr;
    SecretService* service_ = nullptr;
};

}  // namespace

KeyringProbe probe_keyring(const VaultPlace& place) { return KeyringVault(place).probe(); }

std::shared_ptr<SecretVault> open_keyring_vault(const VaultPlace& place) {
    return std::make_shared<KeyringVault>(place);
}

namespace {

// The keyring, taking over what the owner-only files hold: a run without a Secret Service
// (or a version that kept provider keys as plain files) left its secrets in the folder, and
// they are still the user's. A name the keyring lacks is looked up in the files once; what
// is found moves into the keyring and its file goes, so nothing asks the user again.
class KeyringTakingFiles final : public SecretVault {
public:
    KeyringTakingFiles(std::shared_ptr<SecretVault> keyring, std::shared_ptr<SecretVault> files)
        : keyring_(std::move(keyring)), files_(std::move(files)) {}

    VaultBackend backend() const override { return VaultBackend::SystemKeyring; }

    VaultRead read(std::string_view target) override {
        VaultRead found = keyring_->read(target);
        if (found.outcome != VaultOutcome::Missing) return found;
        VaultRead earlier = files_->read(target);
        // Files that cannot be trusted or read are not the store: the keyring's answer holds.
        if (earlier.outcome != VaultOutcome::Found) return found;
        // The file stays the copy until the keyring holds the secret.
        if (keyring_->write(target, earlier.blob.view()) == VaultOutcome::Found) (void)files_->remove(target);
        return earlier;
    }

    VaultOutcome write(std::string_view target, std::string_view blob) override {
        VaultOutcome written = keyring_->write(target, blob);
        if (written == VaultOutcome::Found) (void)files_->remove(target);
        return written;
    }

    VaultOutcome remove(std::string_view target) override {
        VaultOutcome removed = keyring_->remove(target);
        if (removed != VaultOutcome::Found && removed != VaultOutcome::Missing) return removed;
        // A file left behind would come back with the next read; one in a folder that is not
        // trusted is never read, so it cannot.
        VaultOutcome earlier = files_->remove(target);
        if (earlier == VaultOutcome::Unavailable && files_->read(target).outcome == VaultOutcome::Found)
            return VaultOutcome::Unavailable;
        return removed == VaultOutcome::Found || earlier == VaultOutcome::Found ? VaultOutcome::Found
                                                                                : VaultOutcome::Missing;
    }

private:
    std::shared_ptr<SecretVault> keyring_;
    std::shared_ptr<SecretVault> files_;
};

}  // namespace

std::shared_ptr<SecretVault> open_secret_vault(const VaultPlace& place) {
    auto keyring = std::make_shared<KeyringVault>(place);
    if (keyring->probe() == KeyringProbe::Answered)
        return std::make_shared<KeyringTakingFiles>(std::move(keyring), open_file_vault(place));
    return open_file_vault(place);
}

}  // namespace kestrane::platform
