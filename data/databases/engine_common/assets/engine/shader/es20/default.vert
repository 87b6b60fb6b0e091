// The standard vertex stage: the position through the model-view-projection, the
// texture coordinates through the texture's matrix, the global colour (times the
// vertex colour with VARYING_COLOR) to the fragment stage, which would otherwise
// read the uniform for each fragment; USE_SKINNING blends two of 38 bones (three rows each, so the
// program stays within 128 vertex uniform vectors); FOG passes on the eye-space
// distance as fixed-function fog measures it (|z| in eye space).
attribute vec4 v_position;
attribute vec2 v_tex_coord_0;
uniform mat4 model_view_projection_mx;
uniform mat4 diffuse_texture_mx;
uniform vec4 global_color;
varying vec2 tex_coord;
varying vec4 color;

#ifdef VARYING_COLOR
attribute vec4 v_color;
#endif

#ifdef USE_SKINNING
attribute vec2 v_bone_weights;
attribute vec2 v_bone_indices;
uniform vec4 bone_matrices[114];

vec4 boneTransform(vec4 position, float bone) {
    int row = int(bone) * 3;
    return vec4(dot(bone_matrices[row], position), dot(bone_matrices[row + 1], position),
                dot(bone_matrices[row + 2], position), position.w);
}
#endif

#ifdef FOG
uniform mat4 model_view_mx;
varying float fog_distance;
#endif

void main() {
    vec4 position = v_position;
#ifdef USE_SKINNING
    position = v_bone_weights.x * boneTransform(v_position, v_bone_indices.x) +
               v_bone_weights.y * boneTransform(v_position, v_bone_indices.y);
#endif
    color = global_color;
#ifdef VARYING_COLOR
    color *= v_color;
#endif
#ifdef FOG
    fog_distance = abs((model_view_mx * position).z);
#endif
    tex_coord = (diffuse_texture_mx * vec4(v_tex_coord_0, 0.0, 1.0)).xy;
    gl_Position = model_view_projection_mx * position;
}
