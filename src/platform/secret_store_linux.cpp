// The Secret Service through libsecret. Each call is synchronous and may wait on D-Bus or on an
// unlock prompt, which is why callers keep it off the GTK thread.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "common/unicode.hpp"
#include "platform/secret_store.hpp"

namespace lumavrik::platform {
namespace {

constexpr const char* kService = "lumavrik";

const SecretSchema* schema() {
  static const SecretSchema value = {"com.caldrenvoss.lumavrik",
                                     SECRET_SCHEMA_NONE,
                                     {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  return &value;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
  void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

std::string error_text(const GError* error, std::string_view fallback) {
  if (error && error->message) return error->message;
  return std::string(fallback);
}

class LibsecretBackend final : public SecretBackend {
 public:
  Result<std::optional<std::string>> read(std::string_view account) override {
    std::string name(account);
    GError* raw = nullptr;
    PasswordPtr password(secret_password_lookup_sync(schema(), nullptr, &raw, "service", kService, "account",
                                                     name.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error) return fail(error_text(error.get(), "credential store unavailable"));
    if (!password) return std::optional<std::string>{};
    std::string value(password.get());
    if (!unicode::is_valid_utf8(value)) return fail("credential is not UTF-8 text");
    return std::optional<std::string>(std::move(value));
  }

  Status write(std::string_view account, std::string_view value) override {
    // libsecret takes C strings: a value cut at a NUL would be stored wrong without a word.
    if (value.find('\0') != std::string_view::npos) return fail("credential holds a NUL character");
    std::string name(account);
    std::string text(value);
    std::string label = "Lumavrik " + name;
    GError* raw = nullptr;
    gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                   &raw, "service", kService, "account", name.c_str(), nullptr);
    ErrorPtr error(raw);
    // A dismissed unlock prompt fails without an error.
    if (!stored || error) return fail(error_text(error.get(), "credential store refused the entry"));
    return {};
  }

  Status remove(std::string_view account) override {
    std::string name(account);
    GError* raw = nullptr;
    // FALSE without an error only means there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, &raw, "service", kService, "account", name.c_str(),
                               nullptr);
    ErrorPtr error(raw);
    if (error) return fail(error_text(error.get(), "credential store unavailable"));
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretBackend> make_libsecret_backend() {
  return std::make_unique<LibsecretBackend>();
}

}  // namespace lumavrik::platform
