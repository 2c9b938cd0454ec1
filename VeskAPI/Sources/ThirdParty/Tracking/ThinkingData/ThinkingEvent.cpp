/*
 * Builds the number-and-name pairs that identify the steps of start-up, login and payment. Each
 * call returns a new value and no state is kept.
 */
#include "VeskAPI/ThinkingEvent.h"

namespace VeskAPI {

ThinkingStep ThinkingEvent::INIT_START() { return {1001, "init_start"}; }
ThinkingStep ThinkingEvent::INIT_SUCCESS() { return {1002, "init_success"}; }
ThinkingStep ThinkingEvent::INIT_FAIL() { return {1003, "init_fail"}; }
ThinkingStep ThinkingEvent::LOGIN_START() { return {1011, "login_start"}; }
ThinkingStep ThinkingEvent::LOGIN_SUCCESS() { return {1012, "login_success"}; }
ThinkingStep ThinkingEvent::LOGIN_FAIL() { return {1013, "login_fail"}; }
ThinkingStep ThinkingEvent::LOGIN_CANCEL() { return {1014, "login_cancel"}; }
ThinkingStep ThinkingEvent::ROLE_LOGIN_SUCCESS() { return {1062, "role_login_success"}; }
ThinkingStep ThinkingEvent::PAY_START() { return {2001, "pay_start"}; }
// The only step with its own return type; its text, like PAY_CANCEL's, adds "_channel" to the
// function's name.
ThinkingPayFailStep ThinkingEvent::PAY_FAIL() { return {2013, "pay_fail_channel"}; }
ThinkingStep ThinkingEvent::PAY_CANCEL() { return {2014, "pay_cancel_channel"}; }
// The text drops the "pay_finish_" part, so it can't be derived from the function's name.
ThinkingStep ThinkingEvent::PAY_FINISH_DELIVERY_SUCCESS() { return {2032, "delivery_success"}; }

}  // namespace VeskAPI
