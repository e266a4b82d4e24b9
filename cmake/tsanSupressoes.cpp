// Linked into every program of a -DSANITIZE=thread build. The Firebird client library is not
// built for ThreadSanitizer: its own event thread reads a socket that a detach on another
// thread closes, and it takes its internal mutexes in both orders. Reports whose stacks pass
// through it are left out; every other report still fails the program (exit code 66).
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libfbclient.so.2\n"
           "deadlock:libfbclient.so.2\n";
}
