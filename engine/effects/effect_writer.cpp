/*
 * Turns a plain description of an effect into the bytes of a serialized EffectDocument.
 * writeEffectDocument creates the model, writeObject fills one object message and calls itself for
 * the children, and the finished tree is serialized in one go at the end. A key value that is not
 * set leaves its field absent from the message.
 */
#include "engine/effects/effect_writer.h"

#include "engine/files/messages.h"
#include "proto/qfx.pb.h"

namespace engine::effects {
namespace {

namespace qfx = serialization::protobuf::qfx;

void setVector(serialization::protobuf::v3f* out, const Vector3<float>& v) {
    out->set_x(v.x);
    out->set_y(v.y);
    out->set_z(v.z);
}

void writeObject(qfx::EffectObject& out, const ObjectSpec& spec) {
    out.set_name(spec.name);
    out.set_visible(spec.visible);
    out.set_type(spec.type);
    if (spec.type == 1) out.mutable_sprite()->set_image(spec.image);
    for (const KeySpec& key : spec.keys) {
        qfx::Keyframe* k = out.add_keyframes();
        k->set_frame(key.frame);
        // mutable_location() marks the field as present even if nothing is written through it, so
        // the four values are each touched only when set: a colour-only key carries one value and
        // one mode.
        if (key.location) {
            setVector(k->mutable_location(), *key.location);
            k->set_location_mode(key.locationMode);
        }
        if (key.rotation) {
            setVector(k->mutable_rotation(), *key.rotation);
            k->set_rotation_mode(key.rotationMode);
        }
        if (key.scale) {
            setVector(k->mutable_scale(), *key.scale);
            k->set_scale_mode(key.scaleMode);
        }
        if (key.color) {
            auto* c = k->mutable_color();
            c->set_r(key.color->r);
            c->set_g(key.color->g);
            c->set_b(key.color->b);
            c->set_a(key.color->a);
            k->set_color_mode(key.colorMode);
        }
    }
    for (const ObjectSpec& child : spec.children) writeObject(*out.add_children(), child);
}

}  // namespace

std::string writeEffectDocument(const DocumentSpec& spec) {
    qfx::EffectDocument document;
    // Without a model the frame count, the rate and the objects of the description are ignored.
    if (spec.hasModel) {
        qfx::EffectModel* model = document.mutable_model();
        model->set_frame_count(spec.frameCount);
        model->set_frames_per_second(spec.fps);
        for (const ObjectSpec& object : spec.objects) writeObject(*model->add_objects(), object);
    }
    std::string out;
    serializeMessage(document, out);
    return out;
}

}  // namespace engine::effects
