#pragma once

#include <QString>

namespace tobrin {

// Every error type of the application derives from this beside std::exception, so that one
// accessor, `message()`, gives the text a window shows for it, whichever layer threw it. It is
// not an exception itself: `catch (const std::exception &)` still sees one unambiguous base.
class UserFacingError {
public:
    virtual ~UserFacingError() = default;

    // The whole of what the user sees for this failure.
    virtual QString message() const = 0;

protected:
    UserFacingError() = default;
    UserFacingError(const UserFacingError &) = default;
    UserFacingError &operator=(const UserFacingError &) = default;
};

} // namespace tobrin
