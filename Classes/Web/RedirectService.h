#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Classes/Web/SoapCommon.h"
#include "Platform/Core/HttpClient.h"

// Client side of the redirect service's SOAP 1.2 operation "redirect": the phone
// number goes out, a JSON text {"errorcode", "url"} comes back.
namespace kv::web {

class RedirectServiceSoap12Binding;

struct RedirectService {
  static constexpr const char* kPrefix = "RedirectService";
  static constexpr const char* kNamespace = "http://kinderview.invalid/RedirectService/";
  static constexpr const char* kRedirectAction =
      "http://kinderview.invalid/RedirectService/redirect";
  // Built-in address of the redirect server (port 9580).
  static constexpr const char* kDefaultAddress =
      "http://redirect.kinderview.invalid:9580/redirect/service/redirect.php";

  // A binding on the built-in address, or on env KV_REDIRECT_URL when set.
  static std::unique_ptr<::kv::web::RedirectServiceSoap12Binding> RedirectServiceSoap12Binding(
      std::shared_ptr<const platform::HttpClient> http = nullptr);
};

struct RedirectService_getRequestParams {
  std::optional<std::string> mobilephone;
};

struct RedirectService_getResponseParams {
  std::optional<std::string> resultJSON;
};

using RedirectServiceBodyPart = std::variant<RedirectService_getResponseParams, SoapFault>;

struct RedirectServiceSoap12BindingResponse {
  std::vector<RedirectServiceBodyPart> bodyParts;
  std::optional<SoapError> error;

  const RedirectService_getResponseParams* firstReply() const;
};

std::string redirectEnvelope(const RedirectService_getRequestParams& parameters);

// Longest redirect "url" taken (bytes). Real addresses are a few dozen bytes; a longer
// one is refused before it is rewritten or kept.
inline constexpr size_t kMaxRedirectUrlBytes = 4096;

// The web service's address named by a redirect reply's "url": every "wsdl" in it
// becomes "php". None when the url is longer than kMaxRedirectUrlBytes.
std::optional<std::string> webServiceAddressOf(std::string_view redirectUrl);

class RedirectServiceSoap12Binding {
 public:
  explicit RedirectServiceSoap12Binding(std::string address,
                                        std::shared_ptr<const platform::HttpClient> http = nullptr);

  const std::string& address() const { return address_; }
  double defaultTimeout = 20.0;  // seconds
  bool logXMLInOut = false;

  RedirectServiceSoap12BindingResponse redirectUsingParameters(
      const RedirectService_getRequestParams& parameters) const;

 private:
  std::string address_;
  std::shared_ptr<const platform::HttpClient> http_;
};

}  // namespace kv::web
