#pragma once
// Draws ImGui's draw lists (the interface) with OpenGL 3.3 or OpenGL ES 3.0 (WebGL 2).
#include <cstddef>
#include <string>

struct ImDrawData;

namespace engine {

/// The interface's draw calls. The program, its vertex array and its buffers are made once; a frame
/// sends all its vertices and all its indices in one upload each (into freshly orphaned storage, so
/// that the driver never waits for the previous frame's draws), sets the blending and scissor state
/// once, and then binds a texture or moves the scissor only where they change between draws. Plain
/// shapes (drawn with the font atlas's white pixel) read no texture.
/// Nothing is read back from GL: in a browser each read waits for the GPU process.
///
/// After `draw` blending and the scissor test are off again, as the world's drawing expects.
class InterfaceRenderer {
 public:
  InterfaceRenderer() = default;
  ~InterfaceRenderer() = default;
  InterfaceRenderer(const InterfaceRenderer&) = delete;
  InterfaceRenderer& operator=(const InterfaceRenderer&) = delete;

  /// Builds the program and buffers and the font texture from the current ImGui context's atlas
  /// (its fonts added before); false with `error` set on failure.
  bool init(std::string& error);
  /// Releases the GL objects (the context must still be current).
  void shutdown();
  /// Draws `data` into a framebuffer of `width` x `height` pixels.
  void draw(const ImDrawData& data, int width, int height);
  /// Draw calls the last `draw` took.
  int draw_calls() const { return draw_calls_; }

 private:
  /// Points the vertex attributes (kept in the vertex array) at the vertex buffer from vertex `first` on.
  void point_attributes(unsigned first);

  unsigned program_ = 0, vao_ = 0, vbo_ = 0, ibo_ = 0, font_texture_ = 0;
  int u_projection_ = -1, u_white_ = -1;
  unsigned pointed_at_ = 0;  // the vertex the attributes start at
  std::size_t vertex_capacity_ = 0, index_capacity_ = 0;  // bytes the buffers hold
  int draw_calls_ = 0;
};

}  // namespace engine
