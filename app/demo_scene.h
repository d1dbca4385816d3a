// The built-in demo scene shown until the game's scripts take over: moving sprites that react to input.
#pragma once

#include "engine/accelerometer.h"
#include "engine/keypad_dispatcher.h"
#include "engine/scene.h"
#include "engine/touch_delegate.h"

namespace app {

class DemoScene : public engine::Scene,
                  public engine::TargetedTouchDelegate,
                  public engine::KeypadDelegate,
                  public engine::AccelerometerDelegate {
public:
    static DemoScene* create();
    bool init() override;

    void onEnter() override;
    void onExit() override;
    void update(float dt) override;

    bool touchBegan(engine::Touch* touch) override;
    void touchMoved(engine::Touch* touch) override;
    void touchEnded(engine::Touch* touch) override;
    void touchCancelled(engine::Touch* touch) override;
    void keyBackClicked() override;
    void keyMenuClicked() override;
    void didAccelerate(const engine::Acceleration& acceleration) override;

private:
    engine::Node* m_follower = nullptr;  // child: follows the finger
    float m_time = 0;
};

}  // namespace app
