/* Prints the GL_RENDERER of an OpenGL ES 2 pbuffer context, made as the engine's
 * headless contexts are (the surfaceless display, else the default one), for the
 * skip check's probe of a software rasteriser. Ends 1, saying why, where no
 * context can be made. */
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES2/gl2.h>
#include <stdio.h>
#include <string.h>

/* Finds a display first, then makes a config, a pbuffer surface and a context on it, since the
   renderer string can only be read with a context current. This helper returns a display already
   initialized, or EGL_NO_DISPLAY when the extension, its entry point or the initialization is
   missing, which sends main to the default display. The name goes to stdout and failures to
   stderr, so a caller can read the two apart. */
static EGLDisplay surfacelessDisplay(void) {
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!extensions || !strstr(extensions, "EGL_MESA_platform_surfaceless")) return EGL_NO_DISPLAY;
    PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay =
        (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!getPlatformDisplay) return EGL_NO_DISPLAY;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, NULL);
    return display != EGL_NO_DISPLAY && eglInitialize(display, NULL, NULL) ? display : EGL_NO_DISPLAY;
}

int main(void) {
    EGLDisplay display = surfacelessDisplay();
    if (display == EGL_NO_DISPLAY) {
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, NULL, NULL)) {
            fprintf(stderr, "no EGL display (error 0x%x)\n", eglGetError());
            return 1;
        }
    }
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                       EGL_NONE};
    /* One pixel is enough: nothing is drawn, the surface only lets the context become current. */
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLConfig config;
    EGLint count = 0;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
    /* Each step needs the one before, so the chain stops at the first failure. eglChooseConfig
       succeeds even when no config matches, hence the separate test of count. */
    int made = eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(display, configAttributes, &config, 1, &count) &&
               count > 0 && (surface = eglCreatePbufferSurface(display, config, surfaceAttributes)) != EGL_NO_SURFACE &&
               (context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes)) != EGL_NO_CONTEXT &&
               eglMakeCurrent(display, surface, surface, context);
    const char* renderer = made ? (const char*)glGetString(GL_RENDERER) : NULL;
    if (renderer)
        printf("%s\n", renderer);
    else
        fprintf(stderr, "no OpenGL ES 2 context (error 0x%x)\n", eglGetError());
    /* The string was printed above; after this, the pointer is only compared with null. */
    eglTerminate(display);
    return renderer ? 0 : 1;
}
