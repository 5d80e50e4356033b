# The launcher's default icon, drawn at build time by ImageMagick's convert: a
# light triangle ("start") on a rounded blue square. The PNG attached to the
# launcher's resources and the Windows program's own icon are drawn from this.
set(LAUNCHER_ICON_DRAW
    -size 64x64 xc:none -fill "#2f6fb0" -draw "roundrectangle 4,4 59,59 12,12"
    -fill white -draw "polygon 24,16 24,48 50,32")
