/*
 * Copies one text setting; a number, a null or a non-object leaves channelName empty without an
 * error.
 */
#include "VeskPondo/PondoOptions.h"

namespace VeskPondo {

PondoOptions::PondoOptions(const nlohmann::json& settings) {
  if (!settings.is_object()) return;
  const auto channel = settings.find("channel_name");
  if (channel != settings.end() && channel->is_string()) channelName = channel->get<std::string>();
}

}  // namespace VeskPondo
