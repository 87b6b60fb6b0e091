// Preloaded into a GL program (LD_PRELOAD), counts the GL calls it makes through
// function pointers from eglGetProcAddress, glXGetProcAddress(ARB) or
// SDL_GL_GetProcAddress, which is how both the engine and LÖVE reach GL. Each
// function handed out is a small x86-64 stub that counts and jumps on, leaving
// the arguments alone. At exit it prints one line to stderr:
//   gl_count: calls C draws D main_cpu_ms T peak_rss_kib R
// (draws: glDrawArrays and glDrawElements; main_cpu_ms: the CPU time of the
// thread that exits, the main thread; peak_rss_kib: VmHWM). Programs that asked
// for no GL function print nothing, so the X server under xvfb-run stays quiet.
//   cc -O2 -shared -fPIC -o gl_count.so gl_count.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

#if !defined(__x86_64__)
#error "gl_count's stubs are x86-64 code"
#endif

enum { kMaxStubs = 4096, kStubSize = 32 };

typedef void (*Function)(void);

static struct {
    char name[64];
    Function real;
    Function stub;
} s_stubs[kMaxStubs];
static int s_stubCount;
static uint64_t s_counts[kMaxStubs];
static unsigned char* s_code;
static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;

// movabs r11, &count; inc qword [r11]; movabs r11, real; jmp r11
static Function makeStub(int index, Function real) {
    if (!s_code) {
        s_code =
            mmap(NULL, kMaxStubs * kStubSize, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (s_code == MAP_FAILED) {
            s_code = NULL;
            return real;
        }
    }
    unsigned char* at = s_code + (size_t)index * kStubSize;
    uint64_t count = (uint64_t)(uintptr_t)&s_counts[index];
    uint64_t target = (uint64_t)(uintptr_t)real;
    at[0] = 0x49, at[1] = 0xBB;
    memcpy(at + 2, &count, 8);
    at[10] = 0x49, at[11] = 0xFF, at[12] = 0x03;
    at[13] = 0x49, at[14] = 0xBB;
    memcpy(at + 15, &target, 8);
    at[23] = 0x41, at[24] = 0xFF, at[25] = 0xE3;
    return (Function)(void*)at;
}

// The counting stand-in for `real`, the GL function `name`.
static Function counted(const char* name, Function real) {
    if (!real || !name || strncmp(name, "gl", 2) != 0 || strlen(name) >= sizeof(s_stubs[0].name)) return real;
    pthread_mutex_lock(&s_lock);
    Function stub = real;
    int i = 0;
    for (; i < s_stubCount; ++i)
        if (s_stubs[i].real == real && strcmp(s_stubs[i].name, name) == 0) break;
    if (i < s_stubCount) {
        stub = s_stubs[i].stub;
    } else if (s_stubCount < kMaxStubs) {
        stub = makeStub(s_stubCount, real);
        strcpy(s_stubs[s_stubCount].name, name);
        s_stubs[s_stubCount].real = real;
        s_stubs[s_stubCount].stub = stub;
        ++s_stubCount;
    }
    pthread_mutex_unlock(&s_lock);
    return stub;
}

#define FORWARD(ret, fn, type)                                                   \
    ret fn(type name) {                                                          \
        static ret (*real)(type);                                                \
        if (!real) real = (ret(*)(type))dlsym(RTLD_NEXT, #fn);                   \
        return real ? (ret)counted((const char*)name, (Function)real(name)) : 0; \
    }

FORWARD(Function, eglGetProcAddress, const char*)
FORWARD(Function, glXGetProcAddress, const unsigned char*)
FORWARD(Function, glXGetProcAddressARB, const unsigned char*)
FORWARD(void*, SDL_GL_GetProcAddress, const char*)

static long peakRssKib(void) {
    FILE* status = fopen("/proc/self/status", "r");
    if (!status) return -1;
    char line[256];
    long kib = -1;
    while (fgets(line, sizeof line, status))
        if (sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    fclose(status);
    return kib;
}

__attribute__((destructor)) static void report(void) {
    if (s_stubCount == 0) return;
    uint64_t calls = 0, draws = 0;
    for (int i = 0; i < s_stubCount; ++i) {
        calls += s_counts[i];
        if (strcmp(s_stubs[i].name, "glDrawArrays") == 0 || strcmp(s_stubs[i].name, "glDrawElements") == 0)
            draws += s_counts[i];
    }
    struct timespec cpu;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    fprintf(stderr, "gl_count: calls %llu draws %llu main_cpu_ms %.3f peak_rss_kib %ld\n", (unsigned long long)calls,
            (unsigned long long)draws, cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6, peakRssKib());
}
