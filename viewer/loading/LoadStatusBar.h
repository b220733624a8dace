// A one-line status bar drawn over the bottom of the viewer's scene while something loads.
#pragma once

#include <string>

class SoGLRenderAction;
class SoNode;
class SoOrthographicCamera;
class SoSeparator;
class SoText2;
class SoCoordinate3;
class SbViewportRegion;

class LoadStatusBar {
public:
    LoadStatusBar();
    ~LoadStatusBar();
    LoadStatusBar(const LoadStatusBar &) = delete;
    LoadStatusBar &operator=(const LoadStatusBar &) = delete;

    // The line shown; an empty one hides the bar.
    void setText(const std::string &text);
    const std::string &getText() const { return text; }
    bool isShown() const { return !text.empty(); }
    // Draws the bar over what `action` has drawn into `region`.
    void render(SoGLRenderAction *action, const SbViewportRegion &region);

    // Draws one textured pixel in the lower left corner: the first texture a process draws
    // costs the GL driver its set-up (well over 100 ms with a software renderer), better paid
    // before a scene is loading than while it is.
    void warmUp(SoGLRenderAction *action, const SbViewportRegion &region);

    // The bar's height in pixels.
    static constexpr int height = 18;

private:
    // Draws scene, which begins with `camera`, set so that one unit is one pixel of region
    // from its lower left corner.
    void drawInPixels(SoGLRenderAction *action, const SbViewportRegion &region, SoNode *scene);

    std::string text;
    SoSeparator *root = nullptr;
    SoOrthographicCamera *camera = nullptr; // held by root
    SoCoordinate3 *band = nullptr;
    SoText2 *label = nullptr;
};
