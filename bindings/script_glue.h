// What the generated script API code includes: the engine and character classes it registers, the value
// conversions, the object tracking, and the small adapters where a script call differs from the native one.
#pragma once

#include <string>
#include <typeinfo>

#include "bindings/tolua_runtime.h"
#include "effects/small_actions.h"
#include "object_lists.h"
#include "engine/action.h"
#include "engine/actions_instant.h"
#include "engine/actions_interval.h"
#include "engine/director.h"
#include "engine/file_utils.h"
#include "engine/label_ttf.h"
#include "engine/menu_item.h"
#include "engine/render_texture.h"
#include "engine/text_field.h"
#include "engine/image.h"
#include "engine/layer.h"
#include "engine/node.h"
#include "engine/particle_system_quad.h"
#include "engine/ref.h"
#include "engine/scene.h"
#include "engine/scheduler.h"
#include "engine/sprite.h"
#include "engine/texture.h"
#include "engine/texture_cache.h"
#include "engine/user_defaults.h"
#include "render/character/vesk_character.h"
#include "render/character/vesk_character_system.h"
#include "script_constants.h"
#include "widgets/stage_follow.h"
#include "value_tables.h"
#include "widgets/input_relays.h"
#include "widgets/dialog_helper.h"
#include "widgets/touch_node.h"
#include "widgets/button.h"
#include "widgets/hit_test_nodes.h"
#include "widgets/stretched_sprite.h"
#include "widgets/scale9_sprite.h"

// The generated registration names every class with its C++ type; this keeps the pairs so that objects
// are pushed under the name of their most derived registered class.
#define Mtolua_typeid(L, TI, T) bindings::RegisterScriptType(TI, T)

namespace bindings {

// The settings store under its script name.
using UserDefault = engine::UserDefaults;

// A script's retain; its release undoes one of the script's own retains and is refused (with a log
// line) otherwise, so that a script cannot free an object that the engine still counts on.
void ScriptRetain(engine::Ref* object);
void ScriptRelease(engine::Ref* object);

// Object lifetime from scripts, added to the registered classes:
//   Class:new()        an autoreleased object, as Class:create(): a scene (or a script retain) keeps it;
//   Class:new_local(), Class()
//                      the same, held by the Lua value until the value is collected;
//   object:delete()    removes a node from its parent and drops every hold of scripts on the object (its
//                      Lua value's, and the script's retains); whoever else holds it keeps it. nil is ignored.
// So no script can free an object that the scene or the engine still holds.
void RegisterObjectLifetime(lua_State* L);

// The methods written by hand, where the generated code cannot give what scripts get:
// FileUtils:getStringFromFile(fullPath), every byte of the file (a full path, or a package entry as
// FileUtils reads it) as a Lua string, "" when it cannot be read (the generated code would cut the string
// at its first zero byte); Node:getPosition(), the position as two numbers (x, y).
void RegisterHandWrittenMethods(lua_State* L);

void SetContentSize(engine::Node* node, float width, float height);

// An instant action that calls the handler through the current script engine with the node it runs
// on; the handler is released when the last copy of the action is destroyed.
engine::CallFunc* CreateScriptCallFunc(ScriptHandler handler);

// A target-bound script timer; a handler that could not be scheduled (no target) is released again.
int ScheduleScriptHandlerWithTarget(engine::Scheduler* scheduler, lua_State* L, ScriptHandler handler,
                                    engine::Ref* target, float interval, bool paused);

// Labels with their alignments as the numbers scripts pass; numbers outside the alignments are refused
// with a log line (nil from the factory, no change from a setter).
engine::LabelTTF* CreateLabelInBox(const std::string& text, const std::string& fontName, float fontSize,
                                   const engine::Size& dimensions, int hAlignment, int vAlignment);
void SetHorizontalAlignment(engine::LabelTTF* label, int alignment);
int GetHorizontalAlignment(engine::LabelTTF* label);
void SetVerticalAlignment(engine::LabelTTF* label, int alignment);
int GetVerticalAlignment(engine::LabelTTF* label);

// A menu item's tap callback that calls the handler with the item's tag and the item; the handler is
// released when the callback is replaced or the item is destroyed.
void RegisterScriptTapHandler(engine::MenuItem* item, ScriptHandler handler);
void UnregisterScriptTapHandler(engine::MenuItem* item);

// DialogHelper:onOpen(node, type) and onOpen(node, type, x) with an x that is not a function (the form
// taking a function is tried first): no dialog function.
void OpenDialogWithoutFunction(engine::Node* node, int type, int notAFunction);

// The render target's pixels as an autoreleased image, or nullptr.
engine::Image* NewRenderTextureImage(engine::RenderTexture* target);
// A text field in a box, with its alignment as the number scripts pass (nullptr, with a log line, for another).
engine::TextField* CreateTextFieldInBox(const std::string& placeholder, const engine::Size& dimensions, int alignment,
                                        const std::string& fontName, float fontSize);
// Pixel (x, y) of an RGBA8888 or RGB888 image, rows from the top; transparent black otherwise.
engine::Color4B ImagePixel(engine::Image* image, int x, int y);

}  // namespace bindings
