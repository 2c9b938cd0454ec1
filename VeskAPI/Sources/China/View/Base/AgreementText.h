#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/uikit/AttributedString.h"

namespace VeskAPI {

// The addresses the China pages link to, and the builder of their linked sentences.

// The user agreement and the privacy policy: the configured addresses, else the help site's pages.
std::string serviceAgreementAddress();
std::string privacyPolicyAddress();
// The account log-off page: Passport's sign-in page that sends the player on to the customer
// service site's log-off form.
std::string accountLogoffAddress();

// `text` in `color` and `font`; for each (word, address) in order, the first occurrence of the word
// is drawn in the theme colour and links to the address unchanged. A word that is not in the text,
// or whose address is not an http(s) address, links nothing.
VeskPlatform::AttributedString linkedText(
    const std::string& text, const std::vector<std::pair<std::string, std::string>>& links,
    const VeskPlatform::UIColor& color, const VeskPlatform::UIFont& font);

}  // namespace VeskAPI
