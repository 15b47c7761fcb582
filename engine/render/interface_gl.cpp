/*
 * Uploads the interface's draw lists into two streaming buffers and replays their commands as
 * indexed triangle draws. `init` comes first, with the GL context current and ImGui's fonts added,
 * and gives the font atlas the texture name that `draw` later reads back from the commands. `draw`
 * walks the lists twice, once to copy them end to end and once to draw them, so both walks must
 * advance by the same sizes. The vertex array keeps the attribute pointers between frames, with
 * `pointed_at_` mirroring where they start.
 */
#include "engine/render/interface_gl.h"

#include <cstdint>

#include <imgui.h>

#include "engine/render/gl_api.h"
#include "engine/render/gl_draw.h"

namespace engine {

namespace {

// Plain shapes (rectangles, lines, the fringes ImGui adds to smooth edges) take the font atlas's
// white pixel: they skip the texture read, which is what a software rasteriser spends most on.
const char* const kVertexShader = R"(
layout(location = 0) in vec2 a_position;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_colour;
uniform mat4 u_projection;
uniform vec2 u_white;
out vec2 v_uv;
out vec4 v_colour;
flat out int v_plain;
void main() {
  v_uv = a_uv;
  v_colour = a_colour;
  v_plain = a_uv == u_white ? 1 : 0;
  gl_Position = u_projection * vec4(a_position, 0.0, 1.0);
}
)";

const char* const kFragmentShader = R"(
uniform sampler2D u_texture;
in vec2 v_uv;
in vec4 v_colour;
flat in int v_plain;
out vec4 frag;
void main() { frag = v_plain == 1 ? v_colour : v_colour * texture(u_texture, v_uv); }
)";

// Must match the width of ImGui's index type, because the index data is uploaded unconverted.
constexpr unsigned kIndexType = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;

/// Makes `bytes` of fresh storage for the buffer bound to `target` (grown to twice what is asked when
/// it does not fit), so that writing it never waits for draws still reading the old storage.
void orphan(unsigned target, std::size_t bytes, std::size_t& capacity) {
  // With a capacity of 2000, asking for 3000 bytes grows it to 6000; a later request for 5000
  // keeps 6000.
  if (bytes > capacity) capacity = bytes * 2;
  gl::BufferData(target, static_cast<GLsizeiptr>(capacity), nullptr, GL_STREAM_DRAW);
}

/// A scissor box in framebuffer pixels (GL's rows run bottom up).
struct Scissor {
  // A box that passes the empty check in `draw` has no negative size, so this initial value makes
  // the first command set the scissor.
  int x = 0, y = 0, w = -1, h = -1;
  bool operator==(const Scissor&) const = default;
};

}  // namespace

bool InterfaceRenderer::init(std::string& error) {
  program_ = build_program(kVertexShader, kFragmentShader, error);
  if (!program_) return false;
  u_projection_ = gl::GetUniformLocation(program_, "u_projection");
  u_white_ = gl::GetUniformLocation(program_, "u_white");
  gl::UseProgram(program_);
  // A sampler uniform is written to the program in use, hence the bind around it.
  gl::Uniform1i(gl::GetUniformLocation(program_, "u_texture"), 0);
  gl::UseProgram(0);

  gl::GenVertexArrays(1, &vao_);
  gl::GenBuffers(1, &vbo_);
  gl::GenBuffers(1, &ibo_);
  gl::BindVertexArray(vao_);
  gl::BindBuffer(GL_ARRAY_BUFFER, vbo_);
  // The vertex array records this index buffer binding but not the GL_ARRAY_BUFFER one, which is
  // why `draw` binds `vbo_` again.
  gl::BindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
  for (unsigned location = 0; location < 3; ++location) gl::EnableVertexAttribArray(location);
  point_attributes(0);
  gl::BindVertexArray(0);
  gl::BindBuffer(GL_ARRAY_BUFFER, 0);

  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  ImGuiIO& io = ImGui::GetIO();
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  gl::GenTextures(1, &font_texture_);
  gl::BindTexture(GL_TEXTURE_2D, font_texture_);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  gl::TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  gl::PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl::TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  gl::BindTexture(GL_TEXTURE_2D, 0);
  // The GL name travels as a pointer-sized integer; `draw` casts it back the same way.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(font_texture_)));
  // Draw lists may pass 65,536 vertices: their commands then start at a vertex offset.
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  io.BackendRendererName = "stopline_opengl";

  // GL keeps an error until it is read, so one query here covers the calls above.
  if (unsigned e = gl::GetError(); e != GL_NO_ERROR) {
    error = "OpenGL error " + std::to_string(e) + " while making the interface's buffers";
    shutdown();
    return false;
  }
  return true;
}

// Zero names are skipped and all names are zeroed afterwards, so a second call, or one after a
// partly failed `init`, deletes nothing twice. The capacities return to 0 because new buffers
// start without storage.
void InterfaceRenderer::shutdown() {
  if (ImGui::GetCurrentContext() && font_texture_) ImGui::GetIO().Fonts->SetTexID(nullptr);
  if (font_texture_) gl::DeleteTextures(1, &font_texture_);
  if (ibo_) gl::DeleteBuffers(1, &ibo_);
  if (vbo_) gl::DeleteBuffers(1, &vbo_);
  if (vao_) gl::DeleteVertexArrays(1, &vao_);
  if (program_) gl::DeleteProgram(program_);
  font_texture_ = ibo_ = vbo_ = vao_ = program_ = 0;
  vertex_capacity_ = index_capacity_ = 0;
  pointed_at_ = 0;
}

// Shifts the attributes instead of using a base-vertex draw call, which OpenGL ES 3.0 lacks. Needs
// `vao_` and `vbo_` bound, since each pointer captures the current array buffer. With 20-byte
// vertices, `first` = 100 puts the base at byte 2000.
void InterfaceRenderer::point_attributes(unsigned first) {
  pointed_at_ = first;
  const std::size_t base = static_cast<std::size_t>(first) * sizeof(ImDrawVert);
  auto at = [base](std::size_t offset) { return reinterpret_cast<void*>(base + offset); };
  constexpr auto stride = static_cast<GLsizei>(sizeof(ImDrawVert));
  gl::VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(ImDrawVert, pos)));
  gl::VertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, stride, at(offsetof(ImDrawVert, uv)));
  // Normalised, so a colour byte of 255 reaches the shader as 1.0.
  gl::VertexAttribPointer(2, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, at(offsetof(ImDrawVert, col)));
}

void InterfaceRenderer::draw(const ImDrawData& data, int width, int height) {
  draw_calls_ = 0;
  if (!program_ || width <= 0 || height <= 0 || data.TotalIdxCount == 0) return;

  // Bound before the uploads because the index buffer target belongs to the bound vertex array.
  gl::BindVertexArray(vao_);
  gl::BindBuffer(GL_ARRAY_BUFFER, vbo_);
  orphan(GL_ARRAY_BUFFER, static_cast<std::size_t>(data.TotalVtxCount) * sizeof(ImDrawVert), vertex_capacity_);
  orphan(GL_ELEMENT_ARRAY_BUFFER, static_cast<std::size_t>(data.TotalIdxCount) * sizeof(ImDrawIdx), index_capacity_);
  // Byte offsets here; the drawing loop below counts the same positions in vertices and indices.
  std::size_t vertices = 0, indices = 0;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    const auto vertex_bytes = static_cast<std::size_t>(list.VtxBuffer.Size) * sizeof(ImDrawVert);
    const auto index_bytes = static_cast<std::size_t>(list.IdxBuffer.Size) * sizeof(ImDrawIdx);
    gl::BufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(vertices), static_cast<GLsizeiptr>(vertex_bytes),
                      list.VtxBuffer.Data);
    gl::BufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(indices), static_cast<GLsizeiptr>(index_bytes),
                      list.IdxBuffer.Data);
    vertices += vertex_bytes;
    indices += index_bytes;
  }

  gl::Viewport(0, 0, width, height);
  gl::Enable(GL_BLEND);
  gl::BlendEquation(GL_FUNC_ADD);
  // Alpha has its own source factor so that coverage adds up: 0.5 over an opaque 1.0 stays 1.0,
  // where the colour factors would give 0.75.
  gl::BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  gl::Disable(GL_CULL_FACE);
  // Commands layer by their order, not by depth. Depth testing and culling remain off when `draw`
  // returns.
  gl::Disable(GL_DEPTH_TEST);
  gl::Enable(GL_SCISSOR_TEST);
  gl::UseProgram(program_);
  // Interface points to clip space: x right and y down from the display's top left corner.
  const float l = data.DisplayPos.x, r = l + data.DisplaySize.x, t = data.DisplayPos.y, b = t + data.DisplaySize.y;
  // Column by column, as GL expects. For an 800 x 600 display at the origin, x 0 and 800 map to -1
  // and 1, y 0 and 600 to 1 and -1.
  const float projection[16] = {2 / (r - l), 0, 0, 0, 0, 2 / (t - b), 0, 0, 0, 0, -1, 0,
                                (r + l) / (l - r), (t + b) / (b - t), 0, 1};
  gl::UniformMatrix4fv(u_projection_, 1, GL_FALSE, projection);
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  gl::Uniform2f(u_white_, white.x, white.y);

  const ImVec2 offset = data.DisplayPos, scale = data.FramebufferScale;
  unsigned texture = 0;
  // Needed because `texture` starts at 0, which a command's own id could equal; the first draw
  // must bind regardless.
  bool bound = false;  // a texture of this frame's is bound
  Scissor scissor;
  std::size_t list_vertex = 0, list_index = 0;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback) {
        // The reset value is a marker, not a function, so it must not be called.
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(&list, &cmd);
        continue;
      }
      // ClipRect holds left, top, right and bottom in display coordinates; subtracting the origin
      // and scaling gives framebuffer pixels.
      const float x0 = (cmd.ClipRect.x - offset.x) * scale.x, y0 = (cmd.ClipRect.y - offset.y) * scale.y;
      const float x1 = (cmd.ClipRect.z - offset.x) * scale.x, y1 = (cmd.ClipRect.w - offset.y) * scale.y;
      if (x1 <= x0 || y1 <= y0 || cmd.ElemCount == 0) continue;
      // The box's bottom edge becomes its GL origin: with height 600, y0 = 100 and y1 = 150 give y
      // = 450 and h = 50.
      const Scissor box{static_cast<int>(x0), static_cast<int>(static_cast<float>(height) - y1),
                        static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)};
      if (!(box == scissor)) {
        scissor = box;
        gl::Scissor(box.x, box.y, box.w, box.h);
      }
      const auto id = static_cast<unsigned>(reinterpret_cast<std::intptr_t>(cmd.GetTexID()));
      if (id != texture || !bound) {
        texture = id;
        bound = true;
        gl::BindTexture(GL_TEXTURE_2D, id);
      }
      // Indices count from the command's own vertex offset within its list. After a first list of
      // 500 vertices, a command with offset 0 in the second starts at 500. The comparison holds
      // across frames because orphaning replaces the storage, not the buffer name.
      if (const auto vertex = static_cast<unsigned>(list_vertex + cmd.VtxOffset); vertex != pointed_at_) point_attributes(vertex);
      gl::DrawElements(GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), kIndexType,
                       reinterpret_cast<void*>((list_index + cmd.IdxOffset) * sizeof(ImDrawIdx)));
      ++draw_calls_;
    }
    // Advances past the whole list, including commands that were skipped, to match the upload
    // layout.
    list_vertex += static_cast<std::size_t>(list.VtxBuffer.Size);
    list_index += static_cast<std::size_t>(list.IdxBuffer.Size);
  }

  gl::Disable(GL_SCISSOR_TEST);
  gl::Disable(GL_BLEND);
  gl::BindVertexArray(0);
}

}  // namespace engine
