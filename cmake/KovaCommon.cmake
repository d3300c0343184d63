# Shared compile settings: every KOVA target links kova_common.
option(KOVA_WERROR "Treat compiler warnings as errors" OFF)
option(KOVA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KOVA_TSAN "Build with ThreadSanitizer (for the threaded parts' tests)" OFF)
if(KOVA_SANITIZE AND KOVA_TSAN)
    message(FATAL_ERROR "KOVA_SANITIZE and KOVA_TSAN exclude each other: use two build folders")
endif()

add_library(kova_common INTERFACE)
target_compile_features(kova_common INTERFACE cxx_std_20)
target_compile_options(kova_common INTERFACE -Wall -Wextra -Wpedantic)
if(KOVA_WERROR)
    target_compile_options(kova_common INTERFACE -Werror)
endif()
target_compile_definitions(kova_common INTERFACE
    KOVA_VERSION="${PROJECT_VERSION}"
    OPENSSL_API_COMPAT=0x10100000L)
if(KOVA_SANITIZE)
    target_compile_options(kova_common INTERFACE
        -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(kova_common INTERFACE -fsanitize=address,undefined)
endif()
if(KOVA_TSAN)
    target_compile_options(kova_common INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(kova_common INTERFACE -fsanitize=thread)
endif()
