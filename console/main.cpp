// qelconsole64 entry point. Until the render pipeline is complete it reports
// what this build can already do.
#include <cstdio>

int main(int, char**)
{
    std::printf("qelconsole64: rendering is not available yet in this build.\n");
    return 0;
}
