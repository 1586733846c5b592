#include "installed/failures.hpp"

#include "agent/agent_cli.hpp"

namespace quorlen::installed {

std::string kind_name(const std::exception_ptr& error) { return agent::failure_kind(error); }

bool shows_message(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const InvalidValue&) {
        return true;
    } catch (const AlreadyExists&) {
        return true;
    } catch (const OperationError&) {
        return true;
    } catch (const PermissionRefused&) {
        return true;
    } catch (const TimeoutError&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace quorlen::installed
