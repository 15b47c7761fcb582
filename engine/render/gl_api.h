/*
 * Keeps one list of OpenGL entry points and expands it into a global function pointer for each, so
 * that rendering code calls them as gl::Name(...). The source file expands the same list twice
 * more: once to define the pointers as null and once inside load, which fills them through the
 * given loader. The pointers are shared by the whole program, so load has to return true before
 * anything is called through them. A failed load leaves the entries found so far set and the rest
 * as they were.
 */
#pragma once
// The OpenGL 3.3 core functions the window uses, loaded through the context's own loader so that
// the same code runs on a desktop driver, on EGL (off-screen) and on a software renderer.
#include <string>

#include <GL/glcorearb.h>

namespace engine::gl {

// Each row gives the pointer type, the name used in engine::gl and the driver's symbol, which load
// turns into a string: the first row becomes Viewport =
// reinterpret_cast<PFNGLVIEWPORTPROC>(get("glViewport")). That cast is unchecked, so the type must
// belong to the symbol. A new row is declared, defined and loaded with no other edit, but it also
// becomes a requirement, since load stops with false at the first symbol it gets null for. Every
// row except the last needs its trailing backslash.
#define STOPLINE_GL_FUNCTIONS(X)                                  \
  X(PFNGLVIEWPORTPROC, Viewport, glViewport)                      \
  X(PFNGLCLEARCOLORPROC, ClearColor, glClearColor)                \
  X(PFNGLCLEARPROC, Clear, glClear)                               \
  X(PFNGLENABLEPROC, Enable, glEnable)                            \
  X(PFNGLDISABLEPROC, Disable, glDisable)                         \
  X(PFNGLDEPTHMASKPROC, DepthMask, glDepthMask)                   \
  X(PFNGLDEPTHFUNCPROC, DepthFunc, glDepthFunc)                   \
  X(PFNGLFRONTFACEPROC, FrontFace, glFrontFace)                   \
  X(PFNGLBLENDFUNCPROC, BlendFunc, glBlendFunc)                   \
  X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate, glBlendFuncSeparate) \
  X(PFNGLBLENDEQUATIONPROC, BlendEquation, glBlendEquation)       \
  X(PFNGLSCISSORPROC, Scissor, glScissor)                         \
  X(PFNGLREADPIXELSPROC, ReadPixels, glReadPixels)                \
  X(PFNGLREADBUFFERPROC, ReadBuffer, glReadBuffer)                \
  X(PFNGLPIXELSTOREIPROC, PixelStorei, glPixelStorei)             \
  X(PFNGLGETERRORPROC, GetError, glGetError)                      \
  X(PFNGLGETSTRINGPROC, GetString, glGetString)                   \
  X(PFNGLCREATESHADERPROC, CreateShader, glCreateShader)          \
  X(PFNGLSHADERSOURCEPROC, ShaderSource, glShaderSource)          \
  X(PFNGLCOMPILESHADERPROC, CompileShader, glCompileShader)       \
  X(PFNGLGETSHADERIVPROC, GetShaderiv, glGetShaderiv)             \
  X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog, glGetShaderInfoLog) \
  X(PFNGLDELETESHADERPROC, DeleteShader, glDeleteShader)          \
  X(PFNGLCREATEPROGRAMPROC, CreateProgram, glCreateProgram)       \
  X(PFNGLATTACHSHADERPROC, AttachShader, glAttachShader)          \
  X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation, glBindAttribLocation) \
  X(PFNGLLINKPROGRAMPROC, LinkProgram, glLinkProgram)             \
  X(PFNGLGETPROGRAMIVPROC, GetProgramiv, glGetProgramiv)          \
  X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog, glGetProgramInfoLog) \
  X(PFNGLDELETEPROGRAMPROC, DeleteProgram, glDeleteProgram)       \
  X(PFNGLUSEPROGRAMPROC, UseProgram, glUseProgram)                \
  X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation, glGetUniformLocation) \
  X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv, glUniformMatrix4fv) \
  X(PFNGLUNIFORMMATRIX3FVPROC, UniformMatrix3fv, glUniformMatrix3fv) \
  X(PFNGLUNIFORM4FVPROC, Uniform4fv, glUniform4fv)                \
  X(PFNGLUNIFORM3FVPROC, Uniform3fv, glUniform3fv)                \
  X(PFNGLUNIFORM2FPROC, Uniform2f, glUniform2f)                   \
  X(PFNGLUNIFORM1FPROC, Uniform1f, glUniform1f)                   \
  X(PFNGLUNIFORM1IPROC, Uniform1i, glUniform1i)                   \
  X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays, glGenVertexArrays) \
  X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays, glDeleteVertexArrays) \
  X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray, glBindVertexArray) \
  X(PFNGLGENBUFFERSPROC, GenBuffers, glGenBuffers)                \
  X(PFNGLDELETEBUFFERSPROC, DeleteBuffers, glDeleteBuffers)       \
  X(PFNGLBINDBUFFERPROC, BindBuffer, glBindBuffer)                \
  X(PFNGLBUFFERDATAPROC, BufferData, glBufferData)                \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray, glEnableVertexAttribArray) \
  X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer, glVertexAttribPointer) \
  X(PFNGLDRAWARRAYSPROC, DrawArrays, glDrawArrays)                \
  X(PFNGLDRAWELEMENTSPROC, DrawElements, glDrawElements)          \
  X(PFNGLDRAWELEMENTSINSTANCEDPROC, DrawElementsInstanced, glDrawElementsInstanced) \
  X(PFNGLVERTEXATTRIBDIVISORPROC, VertexAttribDivisor, glVertexAttribDivisor) \
  X(PFNGLBUFFERSUBDATAPROC, BufferSubData, glBufferSubData)       \
  X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer, glBindFramebuffer)  \
  X(PFNGLGENTEXTURESPROC, GenTextures, glGenTextures)             \
  X(PFNGLDELETETEXTURESPROC, DeleteTextures, glDeleteTextures)    \
  X(PFNGLBINDTEXTUREPROC, BindTexture, glBindTexture)             \
  X(PFNGLTEXIMAGE2DPROC, TexImage2D, glTexImage2D)                \
  X(PFNGLTEXPARAMETERIPROC, TexParameteri, glTexParameteri)

// The extern keeps this a declaration, so that all including files share the one pointer defined
// in the source file; without it each would define its own and linking would fail on duplicates.
// The semicolon sits in here because the list puts nothing between its rows, and symbol is
// accepted only because each row passes three arguments.
#define STOPLINE_GL_DECLARE(type, name, symbol) extern type name;
// Becomes extern PFNGLVIEWPORTPROC Viewport; extern PFNGLCLEARCOLORPROC ClearColor; and so on.
// Only the helper macro is undefined afterwards, as the list itself must stay visible for the
// source file to expand.
STOPLINE_GL_FUNCTIONS(STOPLINE_GL_DECLARE)
#undef STOPLINE_GL_DECLARE

/// Looks every function up with `get` (the context's loader); on failure names the first missing one.
bool load(void* (*get)(const char*), std::string& missing);

}  // namespace engine::gl
