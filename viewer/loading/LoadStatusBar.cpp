// The loading status bar: a dark band with one line of text, in pixel coordinates.
#include "viewer/loading/LoadStatusBar.h"

#include <Inventor/SbViewportRegion.h>
#include <Inventor/actions/SoGLRenderAction.h>
#include <Inventor/nodes/SoCoordinate3.h>
#include <Inventor/nodes/SoDepthBuffer.h>
#include <Inventor/nodes/SoFaceSet.h>
#include <Inventor/nodes/SoFont.h>
#include <Inventor/nodes/SoLightModel.h>
#include <Inventor/nodes/SoMaterial.h>
#include <Inventor/nodes/SoOrthographicCamera.h>
#include <Inventor/nodes/SoSeparator.h>
#include <Inventor/nodes/SoText2.h>
#include <Inventor/nodes/SoTexture2.h>
#include <Inventor/nodes/SoTranslation.h>

// The nodes are drawn in child order: camera, depth and lighting state, then the dark band, then
// the light text on top of it. The band's four corners are filled in by render before each draw.
LoadStatusBar::LoadStatusBar()
{
    root = new SoSeparator;
    root->ref();
    // One unit per pixel, origin at the lower left corner (the camera is set per frame).
    camera = new SoOrthographicCamera;
    // LEAVE_ALONE stops the camera from adapting itself to the viewport, because drawInPixels sets
    // the aspect ratio itself.
    camera->viewportMapping = SoCamera::LEAVE_ALONE;
    camera->nearDistance = 0.5f;
    camera->farDistance = 10.0f;
    camera->setName("statusCamera");
    root->addChild(camera);
    auto *depth = new SoDepthBuffer;
    // With depth test and write off, the bar draws over the scene whatever its depth and leaves
    // the depth buffer unchanged.
    depth->test = FALSE;
    depth->write = FALSE;
    root->addChild(depth);
    auto *flat = new SoLightModel;
    flat->model = SoLightModel::BASE_COLOR;
    root->addChild(flat);
    auto *dark = new SoMaterial;
    dark->diffuseColor.setValue(0.1f, 0.1f, 0.15f);
    // A transparency of 0.25 lets the scene show faintly through the band.
    dark->transparency = 0.25f;
    root->addChild(dark);
    band = new SoCoordinate3;
    root->addChild(band);
    root->addChild(new SoFaceSet);
    auto *light = new SoMaterial;
    light->diffuseColor.setValue(1.0f, 1.0f, 0.85f);
    root->addChild(light);
    auto *font = new SoFont;
    font->size = 12.0f;
    root->addChild(font);
    auto *at = new SoTranslation;
    // This puts the text baseline 6 pixels in and 5 pixels up inside the 18-pixel band.
    at->translation.setValue(6.0f, 5.0f, 0.0f);
    root->addChild(at);
    label = new SoText2;
    root->addChild(label);
}

LoadStatusBar::~LoadStatusBar()
{
    root->unref();
}

void LoadStatusBar::setText(const std::string &t)
{
    text = t;
    label->string.setValue(text.c_str());
}

void LoadStatusBar::drawInPixels(SoGLRenderAction *action, const SbViewportRegion &region,
                                 SoNode *scene)
{
    const SbVec2s size = region.getViewportSizePixels();
    const float w = size[0];
    const float h = size[1];
    // With the camera centred and its height set to h, one unit is one pixel. For 800x600 the
    // camera sits at (400,300,5) and sees x from 0 to 800 and y from 0 to 600. Geometry at z=0
    // lies 5 units away, between the near (0.5) and far (10) planes.
    camera->position.setValue(w / 2.0f, h / 2.0f, 5.0f);
    camera->height = h;
    camera->aspectRatio = h > 0 ? w / h : 1.0f;
    const SbViewportRegion previous = action->getViewportRegion();
    // The action's own region is put back afterwards, so later uses of the action keep the
    // viewer's viewport.
    action->setViewportRegion(region);
    action->apply(scene);
    action->setViewportRegion(previous);
}

void LoadStatusBar::render(SoGLRenderAction *action, const SbViewportRegion &region)
{
    // An empty text hides the bar. The band is rebuilt from the viewport width on every call, so a
    // resize needs nothing else.
    if (text.empty() || action == nullptr)
        return;
    const float w = region.getViewportSizePixels()[0];
    const SbVec3f corners[4] = {SbVec3f(0, 0, 0), SbVec3f(w, 0, 0),
                                SbVec3f(w, static_cast<float>(height), 0),
                                SbVec3f(0, static_cast<float>(height), 0)};
    band->point.setValues(0, 4, corners);
    drawInPixels(action, region, root);
}

void LoadStatusBar::warmUp(SoGLRenderAction *action, const SbViewportRegion &region)
{
    if (action == nullptr)
        return;
    // This temporary scene shares the bar's camera as a second parent. Unref frees the texture,
    // coordinates and face set, while root keeps the camera alive.
    auto *scene = new SoSeparator;
    scene->ref();
    scene->addChild(camera);
    auto *texture = new SoTexture2;
    static const unsigned char grey[4 * 4 * 3] = {};
    texture->image.setValue(SbVec2s(4, 4), 3, grey);
    scene->addChild(texture);
    auto *corner = new SoCoordinate3;
    const SbVec3f pixel[4] = {SbVec3f(0, 0, 0), SbVec3f(1, 0, 0), SbVec3f(1, 1, 0),
                              SbVec3f(0, 1, 0)};
    corner->point.setValues(0, 4, pixel);
    scene->addChild(corner);
    scene->addChild(new SoFaceSet);
    drawInPixels(action, region, scene);
    scene->unref();
}
