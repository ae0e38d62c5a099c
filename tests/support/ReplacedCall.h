#pragma once

namespace tobrin::test {

// A test's own call in place of a system call behind one of the file seams (the write of
// AtomicFile, the lock of FileLock), and the call it replaced put back when the guard goes,
// whichever way the test leaves: a failed assertion never leaves the seam to the next test.
template<typename Call>
class ReplacedCall {
public:
    using Replace = Call (*)(Call);

    ReplacedCall(Replace replace, Call call)
        : m_replace(replace)
        , m_previous(replace(call))
    {
    }
    ~ReplacedCall() { m_replace(m_previous); }
    ReplacedCall(const ReplacedCall &) = delete;
    ReplacedCall &operator=(const ReplacedCall &) = delete;

private:
    Replace m_replace;
    Call m_previous;
};

} // namespace tobrin::test
