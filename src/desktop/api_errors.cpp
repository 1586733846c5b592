#include "desktop/api_errors.hpp"

#include "base/errors.hpp"
#include "installed/failures.hpp"

#include <cerrno>
#include <system_error>

namespace quorlen::desktop {
namespace {

int status_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PermissionRefused&) {
        return 401;
    } catch (const AlreadyExists&) {
        return 409;
    } catch (const InvalidValue&) {
        return 400;
    } catch (const InvalidArgument&) {
        return 400;
    } catch (const OperationError&) {
        return 400;
    } catch (const ConnectionFailure&) {
        return 503;
    } catch (const std::system_error& e) {
        const std::error_condition condition = e.code().default_error_condition();
        if (condition == std::errc::permission_denied || condition == std::errc::operation_not_permitted) return 401;
        if (condition == std::errc::file_exists) return 409;
        return 500;
    } catch (...) {
        return 500;
    }
}

}  // namespace

std::string failure_message(const std::exception_ptr& failure) {
    std::string message;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {}
    return message.empty() ? installed::kind_name(failure) : message;
}

ApiError api_error(const std::exception_ptr& failure) { return ApiError{status_of(failure), failure_message(failure)}; }

}  // namespace quorlen::desktop
