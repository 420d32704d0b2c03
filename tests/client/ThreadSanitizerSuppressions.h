// What ThreadSanitizer cannot see in the interface's test programs, each included once by one program.
//
// An exception object travels between threads in a std::exception_ptr (an operation's error, set on a channel
// worker, rethrown to the waiting thread), and libstdc++ counts its holders with its own atomics, which this
// build of the library does not report to the sanitizer. When the last holder lets go on another thread than
// the one that read the exception last, the free looks unordered after that read. Only that free, inside the
// pointer's release, is passed over; every access of the program's own to an exception is still judged.
#pragma once

#define KEZ_TSAN_SUPPRESS_EXCEPTION_PTR_FREE "race:std::__exception_ptr::exception_ptr::_M_release\n"
