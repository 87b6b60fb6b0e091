#pragma once
// The OpenGL ES entry points the engine calls, as one list. Each line is
// X(return type, name, (parameters), (arguments), where it exists): "" on every
// context, "es1" or "es2" on that version only, otherwise the extension that
// brings it. gl_api.h turns the list into the function table, the test layers into
// their wrappers.

// clang-format off
#define ENGINE_GL_ENTRY_POINTS(X) \
    /* ---- ES 1.1 and ES 2.0 ---- */ \
    X(void, glActiveTexture, (GLenum texture), (texture), "") \
    X(void, glBindBuffer, (GLenum target, GLuint buffer), (target, buffer), "") \
    X(void, glBindTexture, (GLenum target, GLuint texture), (target, texture), "") \
    X(void, glBlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor), "") \
    X(void, glBufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage), (target, size, data, usage), "") \
    X(void, glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void* data), (target, offset, size, data), "") \
    X(void, glClear, (GLbitfield mask), (mask), "") \
    X(void, glClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a), "") \
    X(void, glClearDepthf, (GLfloat depth), (depth), "") \
    X(void, glClearStencil, (GLint s), (s), "") \
    X(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a), "") \
    X(void, glCopyTexImage2D, (GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width, GLsizei height, GLint border), (target, level, internalformat, x, y, width, height, border), "") \
    X(void, glCompressedTexImage2D, (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border, GLsizei imageSize, const void* data), (target, level, internalformat, width, height, border, imageSize, data), "") \
    X(void, glCullFace, (GLenum mode), (mode), "") \
    X(void, glDeleteBuffers, (GLsizei n, const GLuint* buffers), (n, buffers), "") \
    X(void, glDeleteTextures, (GLsizei n, const GLuint* textures), (n, textures), "") \
    X(void, glDepthFunc, (GLenum func), (func), "") \
    X(void, glDepthMask, (GLboolean flag), (flag), "") \
    X(void, glDepthRangef, (GLfloat n, GLfloat f), (n, f), "") \
    X(void, glDisable, (GLenum cap), (cap), "") \
    X(void, glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count), "") \
    X(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices), (mode, count, type, indices), "") \
    X(void, glEnable, (GLenum cap), (cap), "") \
    X(void, glFinish, (), (), "") \
    X(void, glFlush, (), (), "") \
    X(void, glFrontFace, (GLenum mode), (mode), "") \
    X(void, glGenBuffers, (GLsizei n, GLuint* buffers), (n, buffers), "") \
    X(void, glGenTextures, (GLsizei n, GLuint* textures), (n, textures), "") \
    X(void, glGetBufferParameteriv, (GLenum target, GLenum pname, GLint* params), (target, pname, params), "") \
    X(GLenum, glGetError, (), (), "") \
    X(void, glGetFloatv, (GLenum pname, GLfloat* data), (pname, data), "") \
    X(void, glGetIntegerv, (GLenum pname, GLint* data), (pname, data), "") \
    X(const GLubyte*, glGetString, (GLenum name), (name), "") \
    X(void, glGetTexParameteriv, (GLenum target, GLenum pname, GLint* params), (target, pname, params), "") \
    X(void, glHint, (GLenum target, GLenum mode), (target, mode), "") \
    X(GLboolean, glIsBuffer, (GLuint buffer), (buffer), "") \
    X(GLboolean, glIsEnabled, (GLenum cap), (cap), "") \
    X(GLboolean, glIsTexture, (GLuint texture), (texture), "") \
    X(void, glLineWidth, (GLfloat width), (width), "") \
    X(void, glPixelStorei, (GLenum pname, GLint param), (pname, param), "") \
    X(void, glPolygonOffset, (GLfloat factor, GLfloat units), (factor, units), "") \
    X(void, glReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels), (x, y, width, height, format, type, pixels), "") \
    X(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height), "") \
    X(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask), "") \
    X(void, glStencilMask, (GLuint mask), (mask), "") \
    X(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass), "") \
    X(void, glTexImage2D, (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const void* pixels), (target, level, internalformat, width, height, border, format, type, pixels), "") \
    X(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param), "") \
    X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param), "") \
    X(void, glTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const void* pixels), (target, level, xoffset, yoffset, width, height, format, type, pixels), "") \
    X(void, glCopyTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height), (target, level, xoffset, yoffset, x, y, width, height), "") \
    X(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height), "") \
    /* ---- ES 1.1 fixed function ---- */ \
    X(void, glAlphaFunc, (GLenum func, GLfloat ref), (func, ref), "es1") \
    X(void, glClientActiveTexture, (GLenum texture), (texture), "es1") \
    X(void, glColor4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a), "es1") \
    X(void, glColor4ub, (GLubyte r, GLubyte g, GLubyte b, GLubyte a), (r, g, b, a), "es1") \
    X(void, glColorPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer), (size, type, stride, pointer), "es1") \
    X(void, glDisableClientState, (GLenum array), (array), "es1") \
    X(void, glEnableClientState, (GLenum array), (array), "es1") \
    X(void, glFogf, (GLenum pname, GLfloat param), (pname, param), "es1") \
    X(void, glFogfv, (GLenum pname, const GLfloat* params), (pname, params), "es1") \
    X(void, glLoadIdentity, (), (), "es1") \
    X(void, glLoadMatrixf, (const GLfloat* m), (m), "es1") \
    X(void, glMatrixMode, (GLenum mode), (mode), "es1") \
    X(void, glMultMatrixf, (const GLfloat* m), (m), "es1") \
    X(void, glNormalPointer, (GLenum type, GLsizei stride, const void* pointer), (type, stride, pointer), "es1") \
    X(void, glOrthof, (GLfloat l, GLfloat r, GLfloat b, GLfloat t, GLfloat n, GLfloat f), (l, r, b, t, n, f), "es1") \
    X(void, glPointParameterf, (GLenum pname, GLfloat param), (pname, param), "es1") \
    X(void, glPointParameterfv, (GLenum pname, const GLfloat* params), (pname, params), "es1") \
    X(void, glPointSize, (GLfloat size), (size), "es1") \
    X(void, glPopMatrix, (), (), "es1") \
    X(void, glPushMatrix, (), (), "es1") \
    X(void, glShadeModel, (GLenum mode), (mode), "es1") \
    X(void, glTexCoordPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer), (size, type, stride, pointer), "es1") \
    X(void, glTexEnvf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param), "es1") \
    X(void, glTexEnvfv, (GLenum target, GLenum pname, const GLfloat* params), (target, pname, params), "es1") \
    X(void, glTexEnvi, (GLenum target, GLenum pname, GLint param), (target, pname, param), "es1") \
    X(void, glVertexPointer, (GLint size, GLenum type, GLsizei stride, const void* pointer), (size, type, stride, pointer), "es1") \
    /* ---- ES 2.0 ---- */ \
    X(void, glAttachShader, (GLuint program, GLuint shader), (program, shader), "es2") \
    X(void, glBindAttribLocation, (GLuint program, GLuint index, const GLchar* name), (program, index, name), "es2") \
    X(void, glBindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer), "es2") \
    X(void, glBindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer), "es2") \
    X(void, glBlendFuncSeparate, (GLenum sRGB, GLenum dRGB, GLenum sAlpha, GLenum dAlpha), (sRGB, dRGB, sAlpha, dAlpha), "es2") \
    X(GLenum, glCheckFramebufferStatus, (GLenum target), (target), "es2") \
    X(void, glCompileShader, (GLuint shader), (shader), "es2") \
    X(GLuint, glCreateProgram, (), (), "es2") \
    X(GLuint, glCreateShader, (GLenum type), (type), "es2") \
    X(void, glDeleteFramebuffers, (GLsizei n, const GLuint* framebuffers), (n, framebuffers), "es2") \
    X(void, glDeleteProgram, (GLuint program), (program), "es2") \
    X(void, glDeleteRenderbuffers, (GLsizei n, const GLuint* renderbuffers), (n, renderbuffers), "es2") \
    X(void, glDeleteShader, (GLuint shader), (shader), "es2") \
    X(void, glDetachShader, (GLuint program, GLuint shader), (program, shader), "es2") \
    X(void, glDisableVertexAttribArray, (GLuint index), (index), "es2") \
    X(void, glEnableVertexAttribArray, (GLuint index), (index), "es2") \
    X(void, glFramebufferRenderbuffer, (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer), (target, attachment, renderbuffertarget, renderbuffer), "es2") \
    X(void, glFramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level), (target, attachment, textarget, texture, level), "es2") \
    X(void, glGenerateMipmap, (GLenum target), (target), "es2") \
    X(void, glGenFramebuffers, (GLsizei n, GLuint* framebuffers), (n, framebuffers), "es2") \
    X(void, glGenRenderbuffers, (GLsizei n, GLuint* renderbuffers), (n, renderbuffers), "es2") \
    X(void, glGetActiveAttrib, (GLuint program, GLuint index, GLsizei bufSize, GLsizei* length, GLint* size, GLenum* type, GLchar* name), (program, index, bufSize, length, size, type, name), "es2") \
    X(void, glGetActiveUniform, (GLuint program, GLuint index, GLsizei bufSize, GLsizei* length, GLint* size, GLenum* type, GLchar* name), (program, index, bufSize, length, size, type, name), "es2") \
    X(GLint, glGetAttribLocation, (GLuint program, const GLchar* name), (program, name), "es2") \
    X(void, glGetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei* length, GLchar* infoLog), (program, bufSize, length, infoLog), "es2") \
    X(void, glGetProgramiv, (GLuint program, GLenum pname, GLint* params), (program, pname, params), "es2") \
    X(void, glGetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei* length, GLchar* infoLog), (shader, bufSize, length, infoLog), "es2") \
    X(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint* params), (shader, pname, params), "es2") \
    X(void, glGetVertexAttribiv, (GLuint index, GLenum pname, GLint* params), (index, pname, params), "es2") \
    X(GLint, glGetUniformLocation, (GLuint program, const GLchar* name), (program, name), "es2") \
    X(void, glLinkProgram, (GLuint program), (program), "es2") \
    X(void, glRenderbufferStorage, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height), (target, internalformat, width, height), "es2") \
    X(void, glShaderSource, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length), (shader, count, string, length), "es2") \
    X(void, glUniform1f, (GLint location, GLfloat v0), (location, v0), "es2") \
    X(void, glUniform1fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value), "es2") \
    X(void, glUniform1i, (GLint location, GLint v0), (location, v0), "es2") \
    X(void, glUniform1iv, (GLint location, GLsizei count, const GLint* value), (location, count, value), "es2") \
    X(void, glUniform2f, (GLint location, GLfloat v0, GLfloat v1), (location, v0, v1), "es2") \
    X(void, glUniform2fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value), "es2") \
    X(void, glUniform2iv, (GLint location, GLsizei count, const GLint* value), (location, count, value), "es2") \
    X(void, glUniform3f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2), (location, v0, v1, v2), "es2") \
    X(void, glUniform3fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value), "es2") \
    X(void, glUniform4f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3), (location, v0, v1, v2, v3), "es2") \
    X(void, glUniform4fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value), "es2") \
    X(void, glUniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value), (location, count, transpose, value), "es2") \
    X(void, glUseProgram, (GLuint program), (program), "es2") \
    X(void, glValidateProgram, (GLuint program), (program), "es2") \
    X(void, glVertexAttrib4f, (GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w), (index, x, y, z, w), "es2") \
    X(void, glVertexAttribPointer, (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer), (index, size, type, normalized, stride, pointer), "es2") \
    /* ---- Extensions: ES 1.1 framebuffer objects and mipmaps, point-size arrays, discard ---- */ \
    X(void, glBindFramebufferOES, (GLenum target, GLuint framebuffer), (target, framebuffer), "GL_OES_framebuffer_object") \
    X(void, glBindRenderbufferOES, (GLenum target, GLuint renderbuffer), (target, renderbuffer), "GL_OES_framebuffer_object") \
    X(GLenum, glCheckFramebufferStatusOES, (GLenum target), (target), "GL_OES_framebuffer_object") \
    X(void, glDeleteFramebuffersOES, (GLsizei n, const GLuint* framebuffers), (n, framebuffers), "GL_OES_framebuffer_object") \
    X(void, glDeleteRenderbuffersOES, (GLsizei n, const GLuint* renderbuffers), (n, renderbuffers), "GL_OES_framebuffer_object") \
    X(void, glFramebufferRenderbufferOES, (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer), (target, attachment, renderbuffertarget, renderbuffer), "GL_OES_framebuffer_object") \
    X(void, glFramebufferTexture2DOES, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level), (target, attachment, textarget, texture, level), "GL_OES_framebuffer_object") \
    X(void, glGenFramebuffersOES, (GLsizei n, GLuint* framebuffers), (n, framebuffers), "GL_OES_framebuffer_object") \
    X(void, glGenRenderbuffersOES, (GLsizei n, GLuint* renderbuffers), (n, renderbuffers), "GL_OES_framebuffer_object") \
    X(void, glGenerateMipmapOES, (GLenum target), (target), "GL_OES_framebuffer_object") \
    X(void, glRenderbufferStorageOES, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height), (target, internalformat, width, height), "GL_OES_framebuffer_object") \
    X(void, glPointSizePointerOES, (GLenum type, GLsizei stride, const void* pointer), (type, stride, pointer), "GL_OES_point_size_array") \
    X(void, glDiscardFramebufferEXT, (GLenum target, GLsizei numAttachments, const GLenum* attachments), (target, numAttachments, attachments), "GL_EXT_discard_framebuffer")
// clang-format on
