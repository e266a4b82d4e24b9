// Owns the precompiled header of the suites (tests/CMakeLists.txt); runs nothing.
int main()
{
    return 0;
}
