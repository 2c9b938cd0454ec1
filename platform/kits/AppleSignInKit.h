#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/kits/VeskKitsExport.h"
#include "platform/kits/CarrierLoginKit.h"  // KitError

namespace VeskPlatform {

// The Sign in with Apple kit, headless. A caller makes a request with the scopes it asks for and
// hands it to performRequests with its delegate; the kit answers the delegate once per request, on
// the main queue, as the system does. What it answers is scripted by the host or test: an
// authorisation with a credential, a cancel, or a failure with an error code.
class VESKKITS_EXPORT AppleSignInKit {
 public:
  // The codes the kit's errors carry.
  enum ErrorCode : int {
    Unknown = 1000,
    Canceled = 1001,
    InvalidResponse = 1002,
    NotHandled = 1003,
    Failed = 1004,
  };

  enum class Scope { fullName, email };

  struct Request {
    std::vector<Scope> requestedScopes;
  };

  // The parts of a person's name the kit hands over; only the nickname is read here.
  struct PersonNameComponents {
    std::optional<std::string> nickname;
  };

  // The credential of an authorised sign-in. Token and code are raw bytes as the kit gives them.
  struct AppleIDCredential {
    std::string user;
    std::optional<std::vector<std::uint8_t>> identityToken;
    std::optional<std::vector<std::uint8_t>> authorizationCode;
    std::optional<PersonNameComponents> fullName;
  };

  // An authorisation: an Apple ID credential, or (when appleIDCredential is empty) a credential of
  // another kind, such as a saved password.
  struct Authorization {
    std::optional<AppleIDCredential> appleIDCredential;
  };

  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void didCompleteWithAuthorization(const Authorization& authorization) = 0;
    virtual void didCompleteWithError(const KitError& error) = 0;
  };

  // One scripted answer.
  struct Outcome {
    std::optional<Authorization> authorization;  // set: authorised
    KitError error;                              // used when authorization is empty

    static Outcome authorized(AppleIDCredential credential);
    static Outcome otherCredential();
    static Outcome cancelled();
    static Outcome failed(int code);
  };

  static AppleSignInKit& shared();

  // Starts the sign-in of `request`; the answer goes to `delegate` on the main queue. The delegate
  // must stay alive until then (the callers keep theirs for the process).
  void performRequests(const Request& request, Delegate* delegate);

  // Scripting and inspection. Answers queued with enqueue() are used first, one per request; after
  // that every request gets the default outcome (a cancel until one is set).
  void setDefaultOutcome(Outcome outcome);
  void enqueue(Outcome outcome);
  int requestCount() const;
  std::optional<Request> lastRequest() const;
  void reset();

 private:
  AppleSignInKit() = default;
  mutable std::mutex mutex_;
  Outcome defaultOutcome_ = Outcome::cancelled();
  std::deque<Outcome> queued_;
  int requestCount_ = 0;
  std::optional<Request> lastRequest_;
};

}  // namespace VeskPlatform
