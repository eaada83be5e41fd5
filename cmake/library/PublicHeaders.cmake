# The headers a game and a host include, as <hotlaunch/<folder>/<Header>.h>; cmake --install puts
# these and no others under include/hotlaunch/. Everything else (the write path's crash points,
# the name index, the module checks, the HTTP client's insides, ...) stays inside the library.
# tests/scripts/install_consumer.sh compiles each of them on its own against the installed tree.
set(HOTLAUNCH_PUBLIC_HEADERS
  base/Exception.h base/Result.h base/TypeName.h
  core/ISingleton.h core/LogUtil.h core/Singleton.h core/SingletonDriver.h core/SingletonInstance.h
  core/UpdateEventControl.h
  engine/Application.h engine/CanvasScaler.h engine/Component.h engine/ComponentRegistry.h engine/Coroutine.h
  engine/Delegate.h engine/DeviceProfile.h engine/GameObject.h engine/HostEmulation.h engine/JsonFields.h
  engine/Layers.h engine/ListenerList.h engine/Log.h engine/MainThreadQueue.h engine/Math.h engine/Object.h
  engine/Preferences.h engine/Rendering.h engine/Resources.h engine/Screen.h engine/Services.h
  engine/Transform.h engine/Ui.h engine/World.h
  gameplay/Dictionary.h gameplay/Expand.h gameplay/SectorCollider2D.h gameplay/TweenExtensions.h
  gameplay/UVAnimation.h
  hotload/AotImage.h hotload/Module.h hotload/ModuleRegistry.h hotload/Value.h
  http/BodyConsumer.h http/HttpClient.h
  json/EscapedJson.h json/JsonRecord.h json/OrderedStringMap.h
  launcher/Launcher.h
  native/AndroidBridge.h native/AppShell.h native/DesktopShell.h
  network/TaskableAccessResult.h network/WebRequest.h
  package/AssetHandle.h package/AsyncOperationBase.h package/FileSystemParameters.h
  package/PackageOperations.h package/ResourceDownloader.h package/ResourceManager.h
  package/ResourcePackage.h package/RolloutDecision.h
  patch/AppMetadata.h
  screen/CanvasScalerPolicy.h screen/ISafeAreaService.h screen/SafeAreaDriver.h screen/SafeAreaFullAdapter.h
  screen/SafeAreaService.h
  settings/EGraphicsQuality.h settings/GameSetting.h settings/GraphicsSetting.h
  settings/PropertyTextAttribute.h
  shell/ChannelUtil.h shell/LaunchReporter.h shell/OrvaneIOSNative.h
  tasks/Scheduler.h tasks/Task.h tasks/WorkerPool.h
  tween/Tween.h
  ui/MessageBox.h ui/PatchLocalization.h ui/UIPatch.h ui/UISplash.h ui/WasmInputField.h
)
