#pragma once

#include "VeskAPI/ThinkingEvent.h"

// The China flavour's own analytics steps, tracked by its start-up, account services, screens and
// payment service. Codes below 2000 go under ThinkingEventType::LOGIN_PROCESS_EVENT, the payment
// steps (21xx) under PAY_PROCESS_EVENT. Names are sent exactly as written here: 1062 is shared
// with ROLE_LOGIN_SUCCESS (the name tells them apart) and the name of 2114 has a space at each end.
namespace VeskAPI::CHThinkingSteps {

// A step fixed at compile time; becomes a ThinkingStep wherever one is taken.
struct Step {
  std::int64_t code;
  const char* eventID;
  operator ThinkingStep() const { return {code, eventID}; }  // NOLINT: implicit by design
};

// Agreement prompt (tracked with a model carrying pageSource).
inline constexpr Step tq_privacy_police_tip_open{1061, "tq_privacy_police_tip_open"};
inline constexpr Step tq_privacy_police_tip_agree{1062, "tq_privacy_police_tip_agree"};
inline constexpr Step tq_privacy_police_tip_cancel{1063, "tq_privacy_police_tip_cancel"};

// Registration screen back to login.
inline constexpr Step tq_do_go_back_login{1104, "tq_do_go_back_login"};

// Login.
inline constexpr Step tq_login_start{1111, "tq_login_start"};
inline constexpr Step tq_login_do_login_success{1112, "tq_login_do_login_success"};
inline constexpr Step tq_login_do_login_fail{1113, "tq_login_do_login_fail"};
inline constexpr Step tq_login_show_apple_id{1114, "tq_login_show_apple_id"};
inline constexpr Step tq_login_do_login_error{1115, "tq_login_do_login_error"};
inline constexpr Step tq_login_show_sms_tab{1116, "tq_login_show_sms_tab"};
inline constexpr Step tq_login_show_passport_id{1117, "tq_login_show_passport_id"};
inline constexpr Step tq_login_do_login_sms{1118, "tq_login_do_login_sms"};
inline constexpr Step tq_login_do_login_passportid{1119, "tq_login_do_login_passportid"};

// Phone binding.
inline constexpr Step tq_bind_start{1121, "tq_bind_start"};
inline constexpr Step tq_bind_success{1122, "tq_bind_success"};
inline constexpr Step tq_bind_fail{1123, "tq_bind_fail"};
inline constexpr Step tq_bind_error{1125, "tq_bind_error"};

// Registration.
inline constexpr Step tq_register_page_open{1131, "tq_register_page_open"};
inline constexpr Step tq_register_do_register_success{1132, "tq_register_do_register_success"};
inline constexpr Step tq_register_do_register_fail{1133, "tq_register_do_register_fail"};
inline constexpr Step tq_register_do_register_error{1135, "tq_register_do_register_error"};
inline constexpr Step tq_register_do_register{1136, "tq_register_do_register"};

// Real-name verification.
inline constexpr Step tq_authentication_page_open{1151, "tq_authentication_page_open"};
inline constexpr Step tq_authentication_submit_success{1152, "tq_authentication_submit_success"};
inline constexpr Step tq_authentication_submit_fail{1153, "tq_authentication_submit_fail"};
inline constexpr Step tq_authentication_submit_cancel{1154, "tq_authentication_submit_cancel"};
inline constexpr Step tq_authentication_submit_error{1155, "tq_authentication_submit_error"};
inline constexpr Step tq_authentication_submit{1156, "tq_authentication_submit"};

// SMS code requests.
inline constexpr Step tq_login_get_sms_code_start{1161, "tq_login_get_sms_code_start"};
inline constexpr Step tq_login_get_sms_code_success{1162, "tq_login_get_sms_code_success"};
inline constexpr Step tq_login_get_sms_code_fail{1163, "tq_login_get_sms_code_fail"};
inline constexpr Step tq_login_get_sms_code_error{1165, "tq_login_get_sms_code_error"};

// User centre and account switching.
inline constexpr Step tq_user_page_open{1171, "tq_user_page_open"};
inline constexpr Step tq_switch_do_switch_account{1174, "tq_switch_do_switch_account"};
inline constexpr Step tq_login_show_delete_apple_id{1175, "tq_login_show_delete_apple_id"};
inline constexpr Step tq_user_do_chose_history{1176, "tq_user_do_chose_history"};
inline constexpr Step tq_user_do_chose_one_history{1177, "tq_user_do_chose_one_history"};
inline constexpr Step tq_user_do_login{1178, "tq_user_do_login"};
inline constexpr Step tq_switch_page_open{1179, "tq_switch_page_open"};

// Password reset.
inline constexpr Step tq_forget_pwd_page_open{1191, "tq_forget_pwd_page_open"};
inline constexpr Step tq_forget_pwd_reset_pwd_fail{1193, "tq_forget_pwd_reset_pwd_fail"};
inline constexpr Step tq_forget_pwd_reset_pwd_error{1195, "tq_forget_pwd_reset_pwd_error"};
inline constexpr Step tq_forget_pwd_reset_pwd{1196, "tq_forget_pwd_reset_pwd"};

// Carrier one-click login.
inline constexpr Step tq_open_one_click_login_success{1202, "tq_open_one_click_login_success"};
inline constexpr Step tq_open_one_click_login_fail{1203, "tq_open_one_click_login_fail"};
inline constexpr Step tq_open_one_click_login_error{1205, "tq_open_one_click_login_error"};
inline constexpr Step tq_one_click_do_login_start{1211, "tq_one_click_do_login_start"};
inline constexpr Step tq_one_click_login_do_login_success{1212,
                                                          "tq_one_click_login_do_login_success"};
inline constexpr Step tq_one_click_login_do_login_fail{1213, "tq_one_click_login_do_login_fail"};
inline constexpr Step tq_one_click_login_do_login_error{1215, "tq_one_click_login_do_login_error"};

// One-click password login.
inline constexpr Step tq_one_click_pwd_login_start{1221, "tq_one_click_pwd_login_start"};
inline constexpr Step tq_one_click_pwd_do_login_success{1222, "tq_one_click_pwd_do_login_success"};
inline constexpr Step tq_one_click_pwd_do_login_fail{1223, "tq_one_click_pwd_do_login_fail"};
inline constexpr Step tq_one_click_pwd_do_login_error{1225, "tq_one_click_pwd_do_login_error"};
inline constexpr Step tq_one_click_pwd_do_login_start{1226, "tq_one_click_pwd_do_login_start"};

// China payment (tracked with the model of the purchase).
inline constexpr Step tq_pay_page_open{2101, "tq_pay_page_open"};
inline constexpr Step tq_pay_do_pay_success{2112, "tq_pay_do_pay_success"};
inline constexpr Step tq_pay_do_pay_fail{2113, "tq_pay_do_pay_fail"};
inline constexpr Step tq_pay_do_pay_cancel{2114, " tq_pay_do_pay_cancel "};
inline constexpr Step tq_pay_do_pay_error{2115, "tq_pay_do_pay_error"};
inline constexpr Step tq_pay_create_order_start{2121, "tq_pay_create_order_start"};
inline constexpr Step tq_pay_create_order_success{2122, "tq_pay_create_order_success"};

}  // namespace VeskAPI::CHThinkingSteps
