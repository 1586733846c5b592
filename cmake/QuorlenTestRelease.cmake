# A release-signing key pair for the tests, made once at configure time in the build tree, and the
# trust root source that names its public half. End-to-end tests sign their manifests with the
# private key and run a program variant linked with this trust root (quorlen_agent_variant).
#
# Sets QUORLEN_TEST_RELEASE_KEY (the private key file) and QUORLEN_TEST_TRUST_ROOT (the source).
function(quorlen_test_release_key)
  find_program(OPENSSL_PROGRAM openssl REQUIRED)
  set(dir ${CMAKE_BINARY_DIR}/test-release-key)
  set(private ${dir}/release-ed25519.pem)
  set(public ${dir}/release-ed25519.pub.der)
  file(MAKE_DIRECTORY ${dir})
  file(CHMOD ${dir} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  if(NOT EXISTS ${private})
    execute_process(COMMAND ${OPENSSL_PROGRAM} genpkey -algorithm ed25519 -out ${private}
      RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "openssl could not make the test release key")
    endif()
    file(CHMOD ${private} FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
  endif()
  execute_process(COMMAND ${OPENSSL_PROGRAM} pkey -in ${private} -pubout -outform DER -out ${public}
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${OPENSSL_PROGRAM} base64 -A -in ${public} OUTPUT_VARIABLE der_base64
    RESULT_VARIABLE rc2 OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT rc2 EQUAL 0)
    message(FATAL_ERROR "openssl could not read the test release key")
  endif()
  # The DER form is a fixed 12-byte prefix (16 base64 characters) and the raw 32-byte key, so the
  # key's own base64 is what follows the prefix; base64url without its padding.
  string(SUBSTRING "${der_base64}" 16 43 key)
  string(REPLACE "+" "-" key "${key}")
  string(REPLACE "/" "_" key "${key}")
  file(SHA256 ${public} digest)
  string(SUBSTRING "${digest}" 0 16 key_id)
  set(QUORLEN_TEST_KEY_ID ${key_id})
  set(QUORLEN_TEST_PUBLIC_KEY ${key})
  configure_file(${PROJECT_SOURCE_DIR}/tests/support/update/test_trust_root.cpp.in ${dir}/test_trust_root.cpp @ONLY)
  set(QUORLEN_TEST_RELEASE_KEY ${private} PARENT_SCOPE)
  set(QUORLEN_TEST_TRUST_ROOT ${dir}/test_trust_root.cpp PARENT_SCOPE)
endfunction()
