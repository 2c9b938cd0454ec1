# Build-time settings that must match the publisher's servers. They are never literals in source:
# the values reach the code through a generated header in the build folder.
#
#   VESK_SIGNING_SECRET        29 ASCII letters and digits, the secret of every MD5 request signature
#   VESK_PASSPORT_PUBLIC_KEY   Base64 of the DER SubjectPublicKeyInfo of the Passport RSA key (2048 bits)
#
# With no value given, a development key pair is generated once into the build folder; its private
# half (dev-keys/passport_private.pem) is what the tests and the local server emulator decrypt with.

set(VESK_SIGNING_SECRET "Dev0Signing0Secret0Vesk0Local" CACHE STRING
    "Request-signing secret shared with the SDK and configuration servers (29 letters and digits)")
set(VESK_PASSPORT_PUBLIC_KEY "" CACHE STRING
    "Passport RSA public key: Base64 of its DER SubjectPublicKeyInfo; empty = generate a development pair")

string(LENGTH "${VESK_SIGNING_SECRET}" _vesk_secret_len)
if(NOT _vesk_secret_len EQUAL 29 OR NOT VESK_SIGNING_SECRET MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "VESK_SIGNING_SECRET must be 29 ASCII letters and digits")
endif()

set(VESK_DEV_KEY_DIR "${CMAKE_BINARY_DIR}/dev-keys")

# Generates a 2048-bit RSA private key (PEM, owner-only) at `path` unless one is there already.
function(vesk_development_rsa_key path what)
  if(EXISTS "${path}")
    return()
  endif()
  find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
  file(MAKE_DIRECTORY "${VESK_DEV_KEY_DIR}")
  execute_process(
    COMMAND ${OPENSSL_EXECUTABLE} genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "${path}"
    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not generate the development ${what} key")
  endif()
  file(CHMOD "${path}" PERMISSIONS OWNER_READ OWNER_WRITE)
endfunction()

set(VESK_DEV_PRIVATE_KEY "${VESK_DEV_KEY_DIR}/passport_private.pem")
if(VESK_PASSPORT_PUBLIC_KEY STREQUAL "")
  find_program(OPENSSL_EXECUTABLE openssl REQUIRED)
  vesk_development_rsa_key("${VESK_DEV_PRIVATE_KEY}" "Passport")
  execute_process(
    COMMAND ${OPENSSL_EXECUTABLE} pkey -in "${VESK_DEV_PRIVATE_KEY}" -pubout -outform DER
    COMMAND ${OPENSSL_EXECUTABLE} base64 -A
    OUTPUT_VARIABLE _vesk_pub RESULT_VARIABLE _rc ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "could not derive the development Passport public key")
  endif()
  string(STRIP "${_vesk_pub}" VESK_PASSPORT_PUBLIC_KEY_VALUE)
else()
  set(VESK_PASSPORT_PUBLIC_KEY_VALUE "${VESK_PASSPORT_PUBLIC_KEY}")
  set(VESK_DEV_PRIVATE_KEY "")
endif()

# The simulated store signs the transactions it charges with a development key of its own, so that
# the local server emulator can verify purchases as the publisher's server asks the real store.
set(VESK_DEV_STORE_KEY "${VESK_DEV_KEY_DIR}/store_private.pem")
vesk_development_rsa_key("${VESK_DEV_STORE_KEY}" "store")

# The data-reporting upload constant: 32 lowercase hexadecimal characters that the reporting client
# and the upload server share (it enters the key of each batch). Development value by default.
set(VESK_DAVAR_UPLOAD_CONSTANT "5d0c8e1f3a7b49c2b6e4f1a09d3c7e85" CACHE STRING
    "Upload constant shared by the data-reporting client and its upload server (32 lowercase hex)")
if(NOT VESK_DAVAR_UPLOAD_CONSTANT MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "VESK_DAVAR_UPLOAD_CONSTANT must be 32 lowercase hexadecimal characters")
endif()
string(LENGTH "${VESK_DAVAR_UPLOAD_CONSTANT}" _vesk_davar_len)
if(NOT _vesk_davar_len EQUAL 32)
  message(FATAL_ERROR "VESK_DAVAR_UPLOAD_CONSTANT must be 32 lowercase hexadecimal characters")
endif()

set(VESK_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${CMAKE_CURRENT_LIST_DIR}/VeskBuildSettings.h.in"
               "${VESK_GENERATED_DIR}/VeskBuildSettings.h" @ONLY)
configure_file("${CMAKE_CURRENT_LIST_DIR}/DavarBuildSettings.h.in"
               "${VESK_GENERATED_DIR}/DavarBuildSettings.h" @ONLY)
# Only for tests and the emulator: where the development private key lives.
configure_file("${CMAKE_CURRENT_LIST_DIR}/VeskDevKeys.h.in"
               "${VESK_GENERATED_DIR}/testing/VeskDevKeys.h" @ONLY)
