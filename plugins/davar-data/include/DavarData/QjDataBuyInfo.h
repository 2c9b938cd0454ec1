/*
 * Keeps the texts of one purchase in a fixed array of slots. The enumerators number the slots, and
 * each macro line ties a getter and a setter to one of them. The record locks around each single
 * call, so two calls in a row are not one step: another thread may write between them.
 */
#pragma once

#include <memory>

#include "DavarData/DavarDataExport.h"
#include "DavarData/TextRecord.h"

namespace DavarData {

// A finished purchase as a game reports it with SdkBiClient::payFinish. The client reads
// accountID (it must be present), gameTradeNo and payAmount; the rest is carried for the game.
// Every property is absent until set.
class DAVAR_DATA_EXPORT QjDataBuyInfo {
 public:
  // Values run from 0 without gaps, so kFieldCount, kept last, is the number of slots: kTradeSN is
  // 0, kAdditionalParams 24, kFieldCount 25. An enumerator placed after it would index past the
  // array, which get and set do not check.
  enum Field : std::size_t {
    kTradeSN,
    kTokenId,
    kAccountID,
    kProductId,
    kChannelProductId,
    kProductName,
    kProductUnit,
    kProductQuantity,
    kProductUnitPrice,
    kTotalAmount,
    kPayAmount,
    kProductDesc,
    kCurrencyName,
    kRoleId,
    kRoleName,
    kRoleLevel,
    kRoleVipLevel,
    kServerId,
    kZoneId,
    kPartyName,
    kVirtualCurrencyBalance,
    kCustomInfo,
    kGameTradeNo,
    kGameCallbackUrl,
    kAdditionalParams,
    kFieldCount
  };

  // A getter returns a copy, unaffected by later sets. Amounts are stored as given, unparsed;
  // setting std::nullopt makes a property absent again, while "" stays present.
  DAVAR_TEXT_PROPERTY(tradeSN, setTradeSN, kTradeSN)
  DAVAR_TEXT_PROPERTY(tokenId, setTokenId, kTokenId)
  DAVAR_TEXT_PROPERTY(accountID, setAccountID, kAccountID)
  DAVAR_TEXT_PROPERTY(productId, setProductId, kProductId)
  DAVAR_TEXT_PROPERTY(channelProductId, setChannelProductId, kChannelProductId)
  DAVAR_TEXT_PROPERTY(productName, setProductName, kProductName)
  DAVAR_TEXT_PROPERTY(productUnit, setProductUnit, kProductUnit)
  DAVAR_TEXT_PROPERTY(productQuantity, setProductQuantity, kProductQuantity)
  DAVAR_TEXT_PROPERTY(productUnitPrice, setProductUnitPrice, kProductUnitPrice)
  DAVAR_TEXT_PROPERTY(totalAmount, setTotalAmount, kTotalAmount)
  DAVAR_TEXT_PROPERTY(payAmount, setPayAmount, kPayAmount)
  DAVAR_TEXT_PROPERTY(productDesc, setProductDesc, kProductDesc)
  DAVAR_TEXT_PROPERTY(currencyName, setCurrencyName, kCurrencyName)
  DAVAR_TEXT_PROPERTY(roleId, setRoleId, kRoleId)
  DAVAR_TEXT_PROPERTY(roleName, setRoleName, kRoleName)
  DAVAR_TEXT_PROPERTY(roleLevel, setRoleLevel, kRoleLevel)
  DAVAR_TEXT_PROPERTY(roleVipLevel, setRoleVipLevel, kRoleVipLevel)
  DAVAR_TEXT_PROPERTY(serverId, setServerId, kServerId)
  DAVAR_TEXT_PROPERTY(zoneId, setZoneId, kZoneId)
  DAVAR_TEXT_PROPERTY(partyName, setPartyName, kPartyName)
  DAVAR_TEXT_PROPERTY(virtualCurrencyBalance, setVirtualCurrencyBalance, kVirtualCurrencyBalance)
  DAVAR_TEXT_PROPERTY(customInfo, setCustomInfo, kCustomInfo)
  DAVAR_TEXT_PROPERTY(gameTradeNo, setGameTradeNo, kGameTradeNo)
  DAVAR_TEXT_PROPERTY(gameCallbackUrl, setGameCallbackUrl, kGameCallbackUrl)
  DAVAR_TEXT_PROPERTY(additionalParams, setAdditionalParams, kAdditionalParams)

 private:
  // The macros reach this member by its name. Copying a purchase takes a locked snapshot of it.
  TextRecord<kFieldCount> fields_;
};

}  // namespace DavarData
